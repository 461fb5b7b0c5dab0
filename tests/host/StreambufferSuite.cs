// Stream buffers: the client's byte source, fed by its read callback and
// handed the unconsumed bytes back through its release callback.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Quendix.Host
{
    // The client side of one stream buffer: it serves an update from a byte
    // array in chunks of at most the size asked for and records every release.
    // The delegates are held in fields, so they live as long as this object;
    // keep it alive for as long as the native stream buffer.
    public class ScriptedUpdate
    {
        public byte[] Bytes = new byte[0];
        public int Delivered;
        public int Reads;
        public readonly List<byte[]> Releases = new List<byte[]>();
        public readonly ReadCallback Read;
        public readonly ReleaseCallback Release;

        public ScriptedUpdate()
        {
            Read = (buffer, size) =>
            {
                Reads++;
                int count = Math.Min(size, Bytes.Length - Delivered);
                if (count > 0)
                {
                    Marshal.Copy(Bytes, Delivered, buffer, count);
                    Delivered += count;
                }
                return Math.Max(count, 0);
            };
            Release = (buffer, offset, count) =>
            {
                var released = new byte[count];
                Marshal.Copy(IntPtr.Add(buffer, offset), released, 0, count);
                Releases.Add(released);
            };
        }
    }

    public static partial class Checks
    {
        [Suite]
        static void Streambuffers()
        {
            var log = new CollectingLog();
            var update = new ScriptedUpdate();
            IntPtr logger = Native.csharp_NativeImageDecodingHelper_createLogger(log.Callback);
            IntPtr first = Native.csharp_NativeImageDecodingHelper_createStreambuffer(
                logger, update.Read, update.Release);
            IntPtr second = Native.csharp_NativeImageDecodingHelper_createStreambuffer(
                logger, update.Read, update.Release);
            Expect(first != IntPtr.Zero, "stream buffer handle");
            Expect(second != IntPtr.Zero && second != first, "a second, distinct stream buffer");
            Native.csharp_NativeImageDecodingHelper_deleteStreambuffer(second);
            Native.csharp_NativeImageDecodingHelper_deleteStreambuffer(first);
            Native.csharp_NativeImageDecodingHelper_deleteStreambuffer(IntPtr.Zero);
            Native.csharp_NativeImageDecodingHelper_deleteLogger(logger);
            ExpectEqual(0, update.Reads, "creating and deleting reads nothing");
            ExpectEqual(0, update.Releases.Count, "creating and deleting releases nothing");
            ExpectEqual(0, log.Lines.Count, "a stream buffer alone logs nothing");
            GC.KeepAlive(update);
            GC.KeepAlive(log);
        }
    }
}
