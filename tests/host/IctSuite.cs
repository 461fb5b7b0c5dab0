// ICT decoding as a client drives it: a decoder over a stream buffer and a
// renderer, fed through the read callback, into an ARGB32 buffer or into the
// three planes, with the unconsumed tail handed back through the release
// callback.
//
// The updates are built by hand, one 16 x 16 macroblock in 4:2:0 at quality
// step 0 (flags 0), from the standard code tables (quendix2/ict_code_tables.cpp):
//   luma DC categories   0 '00', 2 '011', 3 '100'; value bits follow
//   chroma DC categories 0 '00', 2 '10'
//   end of block         luma '1010', chroma '00'
//   luma DC symbol 12    '1111111110' (an invalid block)
// A value v < 0 of category c is sent as v + 2^c - 1 in c bits. Every block
// has only its DC: Y0 has difference 4 ('100' '100' '1010'), Y1 to Y3
// difference 0 ('00' '1010'; the luma predictor carries 4 through the
// macroblock), and then the two chroma blocks. Version 1: a skip run of 0
// ('0'), the payload, and the skip-run code read after the last macroblock
// ('0'). Version 2: the same record with its length field ('0' and 7 bits:
// the record's bytes), padding to the byte, and the next skip-run code in a
// byte of its own.
//
// Samples: a block with only its DC level L is flat; at step 0 the DC
// multipliers are 737460 (luma) and 780335 (chroma), the coefficient is
// (multiplier * L) >> 10 and the sample 128 + (coefficient >> 6):
//   luma L = 4:    2880 -> 128 + 45 = 173
//   chroma L = -2: -1525 -> 128 - 24 = 104
//   chroma L = 3:  2286 -> 128 + 35 = 163
//   L = 0:         128
using System;
using System.Linq;

namespace Quendix.Host
{
    public static partial class Checks
    {
        // Grey: Y 173, Cb = Cr = 128 (chroma blocks '00' '00' each).
        static readonly byte[] IctGreyVersion1 = { 0x49, 0x45, 0x14, 0x50, 0x00 };
        static readonly byte[] IctGreyVersion2 = { 0x03, 0x49, 0x45, 0x14, 0x50, 0x00, 0x00 };
        // Coloured: Y 173, Cb 104 ('10' '01' '00'), Cr 163 ('10' '11' '00').
        static readonly byte[] IctColourVersion1 = { 0x49, 0x45, 0x14, 0x54, 0x96, 0x00 };
        static readonly byte[] IctColourVersion2 = { 0x03, 0xC9, 0x45, 0x14, 0x54, 0x96, 0x00, 0x00 };
        // Y0 starts with luma DC symbol 12: "StreamError". Version 2: a
        // record of 3 bytes, which a pooled decoder hands to a job.
        static readonly byte[] IctInvalidVersion1 = { 0x7F, 0xC0 };
        static readonly byte[] IctInvalidVersion2 = { 0x01, 0xFF, 0xC0, 0x00 };
        static readonly byte[] IctTail = { 0xAA, 0xBB };

        const string IctPerformLine = "ImageDecoderException occured in csharp_ImageDecoderICT_performICT ";

        static byte[] Concat(byte[] first, byte[] second)
        {
            return first.Concat(second).ToArray();
        }

        static long PerformIct(UpdateClient client, byte[] update, uint[] frame, byte[] yOut,
                               byte[] cbOut, byte[] crOut, IntPtr stream, IntPtr renderer,
                               IntPtr decoder, IntPtr logger)
        {
            client.Serve(update);
            return Native.csharp_ImageDecoderICT_performICT(update.Length, frame, yOut, cbOut,
                                                             crOut, 0, 16, 16, 0, 0, 16, 16,
                                                             stream, renderer, decoder, logger);
        }

        static bool All<T>(T[] values, T value)
        {
            return values.All(v => v.Equals(value));
        }

        [Suite]
        static void IctDecoding()
        {
            var log = new CollectingLog();
            var client = new UpdateClient();
            IntPtr logger = Native.csharp_NativeImageDecodingHelper_createLogger(log.Callback);
            IntPtr stream = Native.csharp_NativeImageDecodingHelper_createStreambuffer(
                logger, client.Read, client.Release);
            IntPtr renderer = Native.csharp_NativeImageDecodingHelper_createRCRenderer(logger);
            Native.csharp_ImageDecoderICT_setContrastEnhance(renderer, 0);
            Native.csharp_ImageDecoderICT_setClientPostprocessingEnabled(renderer, false);

            // The client's own draw of the coloured macroblock's flat planes.
            var colourPixels = new uint[256];
            ExpectEqual(0, Native.csharp_YCbCrRenderer_drawDataYCBCR420(
                               renderer, logger, colourPixels, 16, 16, 0, 0, 16, 16, 16,
                               Enumerable.Repeat((byte)173, 256).ToArray(),
                               Enumerable.Repeat((byte)104, 64).ToArray(),
                               Enumerable.Repeat((byte)163, 64).ToArray(), new byte[1]),
                        "draw of the coloured planes");

            var cases = new[] {
                new { Version = 1, Threads = 0, Grey = IctGreyVersion1, Colour = IctColourVersion1, Invalid = IctInvalidVersion1, Line = "Using singlethreaded ICT decoder." },
                new { Version = 2, Threads = 0, Grey = IctGreyVersion2, Colour = IctColourVersion2, Invalid = IctInvalidVersion2, Line = "Using singlethreaded ICT decoder." },
                new { Version = 2, Threads = 4, Grey = IctGreyVersion2, Colour = IctColourVersion2, Invalid = IctInvalidVersion2, Line = "Using multithreaded parallel ICT decoder with 4 threads." },
            };
            foreach (var c in cases)
            {
                string what = "ICT version " + c.Version + " with " + c.Threads + " threads: ";
                log.Lines.Clear();
                IntPtr decoder = Native.csharp_ImageDecoderICT_createImageDecoder(
                    renderer, stream, logger, c.Threads, c.Version, 0);
                Expect(decoder != IntPtr.Zero, what + "decoder handle");
                Expect(log.Lines.Count == 2 && log.Lines[0].StartsWith("Inverse ICT is ") &&
                       log.Lines[1] == c.Line,
                       what + "transform and threading lines: " + string.Join("|", log.Lines));
                log.Lines.Clear();

                // Into ARGB32: Cb = Cr = 128 gives (Y, Y, Y), opaque.
                var frame = new uint[256];
                long result = PerformIct(client, Concat(c.Grey, IctTail), frame, null, null, null,
                                         stream, renderer, decoder, logger);
                ExpectEqual((16L << 16) | 16, result, what + "DirtyRect");
                ExpectEqual(1, client.Reads, what + "one read for the whole update");
                Expect(All(frame, 0xFFADADADu), what + "grey 173 in every pixel");
                ExpectEqual(1, client.Releases.Count, what + "one release");
                if (client.Releases.Count == 1)
                {
                    ExpectEqual(c.Grey.Length, client.Releases[0][0], what + "release offset");
                    ExpectEqual(2, client.Releases[0][1], what + "release count");
                    Expect(client.Released[0].SequenceEqual(IctTail), what + "released bytes");
                }
                ExpectEqual(0, log.Lines.Count, what + "nothing logged");

                // Into the three planes (no frame buffer) at contrast 100: the
                // decoded samples, not stretched.
                Native.csharp_ImageDecoderICT_setContrastEnhance(renderer, 100);
                var yOut = new byte[256];
                var cbOut = new byte[64];
                var crOut = new byte[64];
                result = PerformIct(client, Concat(c.Colour, IctTail), null, yOut, cbOut, crOut,
                                    stream, renderer, decoder, logger);
                ExpectEqual((16L << 16) | 16, result, what + "DirtyRect of the plane decode");
                Expect(All(yOut, (byte)173) && All(cbOut, (byte)104) && All(crOut, (byte)163),
                       what + "planes 173, 104, 163");
                Expect(client.Releases.Count == 1 && client.Released[0].SequenceEqual(IctTail),
                       what + "the tail after the plane decode released");
                Native.csharp_ImageDecoderICT_setContrastEnhance(renderer, 0);

                // The coloured macroblock into ARGB32: the client's own draw.
                frame = new uint[256];
                result = PerformIct(client, c.Colour, frame, null, null, null, stream, renderer,
                                    decoder, logger);
                ExpectEqual((16L << 16) | 16, result, what + "DirtyRect of the coloured update");
                Expect(frame.SequenceEqual(colourPixels), what + "the coloured pixels");
                ExpectEqual(0, log.Lines.Count, what + "nothing logged for the decodes");

                // An invalid block: -1, one line, nothing drawn.
                var untouched = new uint[256];
                result = PerformIct(client, Concat(c.Invalid, IctTail), untouched, null, null,
                                    null, stream, renderer, decoder, logger);
                ExpectEqual(-1L, result, what + "invalid block");
                Expect(log.Lines.Count == 1 && log.Lines[0] == IctPerformLine + "StreamError\n",
                       what + "the invalid block's line: " + string.Join("|", log.Lines));
                Expect(client.Releases.All(r => r[0] >= 0 && r[1] > 0 &&
                                                r[0] + r[1] <= c.Invalid.Length + IctTail.Length),
                       what + "a release after the fault lies in the update");
                ExpectEqual(0u, untouched.Max(), what + "nothing drawn for an invalid block");

                // The update cut after two bytes: the stream ends inside a block.
                log.Lines.Clear();
                result = PerformIct(client, c.Grey.Take(2).ToArray(), untouched, null, null, null,
                                    stream, renderer, decoder, logger);
                ExpectEqual(-1L, result, what + "truncated update");
                Expect(log.Lines.Count == 1 &&
                       log.Lines[0] == IctPerformLine + "Stream has no more bytes!\n",
                       what + "the truncated update's line: " + string.Join("|", log.Lines));
                ExpectEqual(0u, untouched.Max(), what + "nothing drawn for a truncated update");

                Native.csharp_ImageDecoderICT_deleteImageDecoder(decoder);
                log.Lines.Clear();
            }
            Native.csharp_ImageDecoderICT_deleteImageDecoder(IntPtr.Zero);
            ExpectEqual(0, log.Lines.Count, "deleting logs nothing");

            Native.csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
            Native.csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
            Native.csharp_NativeImageDecodingHelper_deleteLogger(logger);
            GC.KeepAlive(client);
            GC.KeepAlive(log);
        }
    }
}
