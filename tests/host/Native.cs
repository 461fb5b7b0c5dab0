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

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr csharp_NativeImageDecodingHelper_createRCRenderer(IntPtr logger);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_NativeImageDecodingHelper_deleteRCRenderer(IntPtr renderer);

        // The 8-bit draws; the luma plane is rewritten in place by the contrast step.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_YCbCrRenderer_drawDataYCBCR420(
            IntPtr renderer, IntPtr logger, [In, Out] uint[] frameBuffer, ushort frameWidth,
            ushort frameHeight, ushort x, ushort y, ushort width, ushort height, int stride,
            [In, Out] byte[] yPlane, byte[] cbPlane, byte[] crPlane, byte[] skipMask);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_YCbCrRenderer_drawDataYCBCR422(
            IntPtr renderer, IntPtr logger, [In, Out] uint[] frameBuffer, ushort frameWidth,
            ushort frameHeight, ushort x, ushort y, ushort width, ushort height, int stride,
            [In, Out] byte[] yPlane, byte[] cbPlane, byte[] crPlane, byte[] skipMask);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_YCbCrRenderer_drawDataYCBCR444(
            IntPtr renderer, IntPtr logger, [In, Out] uint[] frameBuffer, ushort frameWidth,
            ushort frameHeight, ushort x, ushort y, ushort width, ushort height, int stride,
            [In, Out] byte[] yPlane, byte[] cbPlane, byte[] crPlane, byte[] skipMask);

        // The quantized draws; the luma-index plane is rewritten in place.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_YCbCrRenderer_drawDataYCBCR420Quantized(
            IntPtr renderer, IntPtr logger, [In, Out] uint[] frameBuffer, ushort frameWidth,
            ushort frameHeight, byte uiYValueSizeBits, byte uiCValueSizeBits, ushort x, ushort y,
            ushort width, ushort height, int stride, [In, Out] byte[] yIndex, ushort[] cIndex,
            byte[] skipMask);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_YCbCrRenderer_drawDataYCBCR422Quantized(
            IntPtr renderer, IntPtr logger, [In, Out] uint[] frameBuffer, ushort frameWidth,
            ushort frameHeight, byte uiYValueSizeBits, byte uiCValueSizeBits, ushort x, ushort y,
            ushort width, ushort height, int stride, [In, Out] byte[] yIndex, ushort[] cIndex,
            byte[] skipMask);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int csharp_YCbCrRenderer_drawDataYCBCR444Quantized(
            IntPtr renderer, IntPtr logger, [In, Out] uint[] frameBuffer, ushort frameWidth,
            ushort frameHeight, byte uiYValueSizeBits, byte uiCValueSizeBits, ushort x, ushort y,
            ushort width, ushort height, int stride, [In, Out] byte[] yIndex, ushort[] cIndex,
            byte[] skipMask);

        // The C bool of the setters is one byte.
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_YCbCrRenderer_setClientPostprocessingEnabled(
            IntPtr renderer, [MarshalAs(UnmanagedType.I1)] bool enabled);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_YCbCrRenderer_setContrastEnhance(IntPtr renderer, int level);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_ImageDecoderICT_setClientPostprocessingEnabled(
            IntPtr renderer, [MarshalAs(UnmanagedType.I1)] bool enabled);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_ImageDecoderICT_setContrastEnhance(IntPtr renderer, int level);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_ImageDecoderLBE_setClientPostprocessingEnabled(
            IntPtr renderer, [MarshalAs(UnmanagedType.I1)] bool enabled);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_ImageDecoderLBE_setContrastEnhance(IntPtr renderer, int level);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr csharp_ImageDecoderICT_createImageDecoder(
            IntPtr renderer, IntPtr streambuffer, IntPtr logger, int threadCount, int version,
            int chromaFormat);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_ImageDecoderICT_deleteImageDecoder(IntPtr decoder);

        // Each output may be null: the ARGB32 frame buffer, or the Y, Cb and
        // Cr planes (written only when all three are given without a frame
        // buffer).
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern long csharp_ImageDecoderICT_performICT(
            int byteCount, [In, Out] uint[] frameBuffer, [In, Out] byte[] yOut,
            [In, Out] byte[] cbOut, [In, Out] byte[] crOut, uint flags, ushort frameWidth,
            ushort frameHeight, ushort x, ushort y, ushort width, ushort height,
            IntPtr streambuffer, IntPtr renderer, IntPtr decoder, IntPtr logger);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr csharp_ImageDecoderLBE_createImageDecoder(
            IntPtr renderer, IntPtr streambuffer, IntPtr logger, int threadCount, int version,
            int chromaFormat);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern void csharp_ImageDecoderLBE_deleteImageDecoder(IntPtr decoder);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern long csharp_ImageDecoderLBE_performLBE(
            int byteCount, [In, Out] uint[] frameBuffer, uint flags, ushort frameWidth,
            ushort frameHeight, ushort x, ushort y, ushort width, ushort height, IntPtr streambuffer,
            IntPtr renderer, IntPtr decoder, IntPtr logger);
    }
}
