// A client's mistakes, as a managed caller makes them: none may kill the
// process. A create that fails gives IntPtr.Zero with one line; a perform or
// draw call that is refused (also one on an object that another call is
// using) gives -1 with one line and touches nothing.
using System;

namespace Quendix.Host
{
    public static partial class Checks
    {
        [Suite]
        static void ClientMistakes()
        {
            var log = new CollectingLog();
            var client = new UpdateClient();
            IntPtr logger = Native.csharp_NativeImageDecodingHelper_createLogger(log.Callback);
            IntPtr stream = Native.csharp_NativeImageDecodingHelper_createStreambuffer(
                logger, client.Read, client.Release);
            IntPtr renderer = Native.csharp_NativeImageDecodingHelper_createRCRenderer(logger);
            IntPtr otherRenderer = Native.csharp_NativeImageDecodingHelper_createRCRenderer(logger);

            // A thread count far above the pool's limit: no decoder, the
            // threading line and one line naming the cause.
            log.Lines.Clear();
            IntPtr refused = Native.csharp_ImageDecoderLBE_createImageDecoder(
                renderer, stream, logger, int.MaxValue, 2, 0);
            ExpectEqual(IntPtr.Zero, refused, "create with 2147483647 threads");
            Expect(log.Lines.Count == 2 &&
                   log.Lines[0] == "Using multithreaded parallel LBE decoder with 2147483647 threads." &&
                   log.Lines[1] == "Exception occured in csharp_ImageDecoderLBE_createImageDecoder thread count 2147483647 above the limit of 1024\n",
                   "the refused create's lines");

            // A null renderer: no decoder and no line.
            log.Lines.Clear();
            ExpectEqual(IntPtr.Zero,
                        Native.csharp_ImageDecoderLBE_createImageDecoder(IntPtr.Zero, stream, logger,
                                                                          0, 1, 0),
                        "create without a renderer");
            ExpectEqual(0, log.Lines.Count, "no line for a null renderer");

            IntPtr decoder = Native.csharp_ImageDecoderLBE_createImageDecoder(renderer, stream,
                                                                              logger, 0, 1, 0);
            var frame = new uint[256];
            ExpectEqual((16L << 16) | 16,
                        PerformLbe(client, LbeVersion1, frame, stream, renderer, decoder, logger),
                        "an update through the decoder's own renderer");

            // Another renderer than the decoder's own: refused before anything
            // is read or drawn.
            log.Lines.Clear();
            var untouched = new uint[256];
            ExpectEqual(-1L,
                        PerformLbe(client, LbeVersion1, untouched, stream, otherRenderer, decoder,
                                   logger),
                        "perform with another renderer");
            Expect(log.Lines.Count == 1 &&
                   log.Lines[0] == "Error occured in csharp_ImageDecoderLBE_performLBE renderer is not the decoder's own\n",
                   "the refused perform's line");
            ExpectEqual(0, client.Reads, "nothing read for another renderer");
            ExpectEqual(0u, untouched[0], "nothing drawn for another renderer");

            // A negative byte count: -1 and one line, no read.
            log.Lines.Clear();
            client.Serve(LbeVersion1);
            ExpectEqual(-1L,
                        Native.csharp_ImageDecoderLBE_performLBE(-1, untouched, 2, 16, 16, 0, 0, 16,
                                                                 16, stream, renderer, decoder,
                                                                 logger),
                        "perform with a negative byte count");
            ExpectEqual(1, log.Lines.Count, "one line for a negative byte count");
            ExpectEqual(0, client.Reads, "nothing read for a negative byte count");

            // A draw stride of 65,568 would give disagreeing plane strides.
            log.Lines.Clear();
            var planes = new byte[16 * 16];
            ExpectEqual(-1,
                        Native.csharp_YCbCrRenderer_drawDataYCBCR420(
                            renderer, logger, untouched, 16, 16, 0, 0, 16, 16, 65568, planes,
                            planes, planes, new byte[1]),
                        "draw with a stride of 65568");
            Expect(log.Lines.Count == 1 &&
                   log.Lines[0] == "Error occured in csharp_YCbCrRenderer_drawDataYCBCR420 stride 65568 outside 16 to 65535\n",
                   "the refused draw's line");
            ExpectEqual(0u, untouched[0], "nothing drawn for a refused stride");

            // A draw on the renderer that the perform under way is using, from
            // inside its read callback: refused with -1 and one line, and the
            // perform gives what it gives alone.
            log.Lines.Clear();
            int nested = 0;
            client.DuringRead = () =>
            {
                nested = Native.csharp_YCbCrRenderer_drawDataYCBCR420(
                    renderer, logger, untouched, 16, 16, 0, 0, 16, 16, 16, planes, planes, planes,
                    new byte[1]);
            };
            var drawn = new uint[256];
            ExpectEqual((16L << 16) | 16,
                        PerformLbe(client, LbeVersion1, drawn, stream, renderer, decoder, logger),
                        "perform with a draw from inside its read callback");
            client.DuringRead = null;
            ExpectEqual(frame[0], drawn[0], "the perform's pixels");
            ExpectEqual(-1, nested, "draw on a renderer in use");
            Expect(log.Lines.Count == 1 &&
                   log.Lines[0] == "Error occured in csharp_YCbCrRenderer_drawDataYCBCR420 renderer in use\n",
                   "the refused draw's in-use line");
            ExpectEqual(0u, untouched[0], "nothing drawn on a renderer in use");

            Native.csharp_ImageDecoderLBE_deleteImageDecoder(decoder);
            Native.csharp_NativeImageDecodingHelper_deleteRCRenderer(otherRenderer);
            Native.csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
            Native.csharp_NativeImageDecodingHelper_deleteStreambuffer(stream);
            Native.csharp_NativeImageDecodingHelper_deleteLogger(logger);
            GC.KeepAlive(client);
            GC.KeepAlive(log);
        }
    }
}
