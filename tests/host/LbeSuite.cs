// LBE decoding as a client drives it: a decoder over a stream buffer and a
// renderer, fed through the read callback, with the unconsumed tail handed
// back through the release callback.
using System;

namespace Quendix.Host
{
    public static partial class Checks
    {
        // One 16 x 16 macroblock, mode 2, 4:2:0: every luma index 2, every
        // chroma value 5. Version 1 and the same record in version 2 (length
        // field 5, padding, then the final run code), each with a 2-byte tail
        // that the decode leaves unread.
        static readonly byte[] LbeVersion1 = { 0x2F, 0xE1, 0x7F, 0x80, 0xAA, 0xBB };
        static readonly byte[] LbeVersion2 = { 0x02, 0xAF, 0xE1, 0x7F, 0x80, 0x00, 0xAA, 0xBB };
        // The end-of-update code (1, 1, sixteen 1 bits) and one byte after it.
        static readonly byte[] LbeAllUnchanged = { 0xFF, 0xFF, 0xC0, 0xAA };

        static long PerformLbe(UpdateClient client, byte[] update, uint[] frame, IntPtr stream,
                               IntPtr renderer, IntPtr decoder, IntPtr logger, int readResult = 0)
        {
            client.Serve(update, readResult);
            return Native.csharp_ImageDecoderLBE_performLBE(update.Length, frame, 2, 16, 16, 0, 0,
                                                             16, 16, stream, renderer, decoder,
                                                             logger);
        }

        [Suite]
        static void LbeDecoding()
        {
            var log = new CollectingLog();
            var client = new UpdateClient();
            IntPtr logger = Native.csharp_NativeImageDecodingHelper_createLogger(log.Callback);
            IntPtr stream = Native.csharp_NativeImageDecodingHelper_createStreambuffer(
                logger, client.Read, client.Release);
            IntPtr renderer = Native.csharp_NativeImageDecodingHelper_createRCRenderer(logger);

            var cases = new[] {
                new { Version = 1, Threads = 0, Update = LbeVersion1, Line = "Using singlethreaded LBE decoder.", TailOffset = 4 },
                new { Version = 2, Threads = 0, Update = LbeVersion2, Line = "Using singlethreaded LBE decoder.", TailOffset = 6 },
                new { Version = 2, Threads = 4, Update = LbeVersion2, Line = "Using multithreaded parallel LBE decoder with 4 threads.", TailOffset = 6 },
            };
            uint[] reference = null;
            foreach (var c in cases)
            {
                string what = "LBE version " + c.Version + " with " + c.Threads + " threads: ";
                log.Lines.Clear();
                IntPtr decoder = Native.csharp_ImageDecoderLBE_createImageDecoder(
                    renderer, stream, logger, c.Threads, c.Version, 0);
                Expect(decoder != IntPtr.Zero, what + "decoder handle");
                Expect(log.Lines.Count == 1 && log.Lines[0] == c.Line, what + "threading line");
                log.Lines.Clear();

                var frame = new uint[256];
                long result = PerformLbe(client, c.Update, frame, stream, renderer, decoder, logger);
                ExpectEqual((16L << 16) | 16, result, what + "DirtyRect");
                ExpectEqual(1, client.Reads, what + "one read for the whole update");
                ExpectEqual(1, client.Releases.Count, what + "one release");
                if (client.Releases.Count == 1)
                {
                    ExpectEqual(c.TailOffset, client.Releases[0][0], what + "release offset");
                    ExpectEqual(2, client.Releases[0][1], what + "release count");
                    Expect(client.Released[0][0] == 0xAA && client.Released[0][1] == 0xBB,
                           what + "released bytes");
                }
                ExpectEqual(0, log.Lines.Count, what + "nothing logged");
                Expect((frame[0] & 0xFF000000u) == 0xFF000000u, what + "opaque pixels");
                bool flat = true;
                foreach (uint pixel in frame)
                {
                    flat &= pixel == frame[0];
                }
                Expect(flat, what + "one colour");
                if (reference == null)
                {
                    reference = frame;
                }
                else
                {
                    ExpectEqual(reference[0], frame[0], what + "same colour as version 1");
                }

                // A failing read: -1, one line, nothing released.
                log.Lines.Clear();
                var untouched = new uint[256];
                result = PerformLbe(client, c.Update, untouched, stream, renderer, decoder, logger, -1);
                ExpectEqual(-1L, result, what + "failed read");
                Expect(log.Lines.Count == 1 &&
                       log.Lines[0] == "ImageDecoderException occured in csharp_ImageDecoderLBE_performLBE Unable to read from csharp buffer!\n",
                       what + "the failed read's line");
                ExpectEqual(0, client.Releases.Count, what + "no release after a failed read");
                ExpectEqual(0u, untouched[0], what + "nothing drawn");

                // An undefined mode: -1 before any byte is read; nothing is
                // logged, released or drawn.
                log.Lines.Clear();
                client.Serve(c.Update);
                result = Native.csharp_ImageDecoderLBE_performLBE(c.Update.Length, untouched, 1, 16,
                                                                  16, 0, 0, 16, 16, stream, renderer,
                                                                  decoder, logger);
                ExpectEqual(-1L, result, what + "undefined mode");
                ExpectEqual(0, client.Reads, what + "no read for an undefined mode");
                ExpectEqual(0, client.Releases.Count, what + "no release for an undefined mode");
                ExpectEqual(0, log.Lines.Count, what + "no line for an undefined mode");
                ExpectEqual(0u, untouched[0], what + "nothing drawn for an undefined mode");

                // An update that ends at once (the end code, 18 bits): 0, nothing
                // drawn, and the byte after the code goes back to the client.
                result = PerformLbe(client, LbeAllUnchanged, untouched, stream, renderer, decoder,
                                    logger);
                ExpectEqual(0L, result, what + "all unchanged");
                ExpectEqual(0u, untouched[0], what + "nothing drawn when all unchanged");
                Expect(client.Releases.Count == 1 && client.Releases[0][0] == 3 &&
                       client.Releases[0][1] == 1, what + "the tail after the end code released");

                Native.csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
            }
            Native.csharp_ImageDecoderLBE_deleteImageDecoder(IntPtr.Zero);

            Native.csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
            Native.csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
            Native.csharp_NativeImageDecodingHelper_deleteLogger(logger);
            GC.KeepAlive(client);
            GC.KeepAlive(log);
        }
    }
}
