// The client side of a stream buffer: the read and release callbacks of a
// client that serves one update per perform call, for the decoding suites of
// both codecs.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Quendix.Host
{
    // Serves one update per perform call in a single read (or fails the read
    // with ReadResult < 0) and records the releases with offset and count.
    // DuringRead, when set, runs inside the read that serves the update.
    public class UpdateClient
    {
        public byte[] Update = new byte[0];
        public int ReadResult;  // < 0: the read fails with this value
        public int Reads;
        public Action DuringRead;
        public readonly List<int[]> Releases = new List<int[]>();
        public readonly List<byte[]> Released = new List<byte[]>();
        public readonly ReadCallback Read;
        public readonly ReleaseCallback Release;
        bool served;

        public UpdateClient()
        {
            Read = (buffer, size) =>
            {
                Reads++;
                if (ReadResult < 0)
                {
                    return ReadResult;
                }
                if (served)
                {
                    return 0;
                }
                served = true;
                int count = Math.Min(size, Update.Length);
                Marshal.Copy(Update, 0, buffer, count);
                if (DuringRead != null)
                {
                    DuringRead();
                }
                return count;
            };
            Release = (buffer, offset, count) =>
            {
                Releases.Add(new[] { offset, count });
                var bytes = new byte[count];
                Marshal.Copy(IntPtr.Add(buffer, offset), bytes, 0, count);
                Released.Add(bytes);
            };
        }

        public void Serve(byte[] update, int readResult = 0)
        {
            Update = update;
            ReadResult = readResult;
            Reads = 0;
            served = false;
            Releases.Clear();
            Released.Clear();
        }
    }
}
