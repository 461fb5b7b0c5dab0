// The native interface as a managed client declares it. Handles are IntPtr;
// callbacks are cdecl delegates that the caller keeps alive for as long as
// the native object that holds them.
using System;
using System.Runtime.InteropServices;

namespace Quendix.Host
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void LogCallback(IntPtr message);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate int ReadCallback(IntPtr buffer, int size);

    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ReleaseCallback(IntPtr buffer, int offset, int count);

    public static class Native
    {
        const string Library = "quendix_csharp_x64";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_NativeImageDecodingHelper_getVersion();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr csharp_NativeImageDecodingHelper_createLogger(LogCallback callback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_NativeImageDecodingHelper_deleteLogger(IntPtr logger);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr csharp_NativeImageDecodingHelper_createStreambuffer(
            IntPtr logger, ReadCallback readCallback, ReleaseCallback releaseCallback);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_NativeImageDecodingHelper_deleteStreambuffer(IntPtr streambuffer);
    }
}
