// Renderers: the client draws YCbCr planes and quantized index planes that it
// holds into its own ARGB32 buffer, and sets contrast and post-processing.
using System;
using System.Linq;

namespace Quendix.Host
{
    public static partial class Checks
    {
        const uint Untouched = 0x12345678;

        static uint[] UntouchedPixels(int count)
        {
            return Enumerable.Repeat(Untouched, count).ToArray();
        }

        [Suite]
        static void Renderers()
        {
            var log = new CollectingLog();
            IntPtr logger = Native.csharp_NativeImageDecodingHelper_createLogger(log.Callback);
            IntPtr renderer = Native.csharp_NativeImageDecodingHelper_createRCRenderer(logger);
            Expect(renderer != IntPtr.Zero, "renderer handle");
            ExpectEqual(1, log.Lines.Count, "a renderer logs its converter once");
            Expect(log.Lines.Count == 1 && log.Lines[0].StartsWith("YCbCr420 to ARGB conversion is "),
                   "the converter line: " + string.Join("|", log.Lines));
            log.Lines.Clear();

            // 4:2:0 grey: Cb = Cr = 128 gives (Y, Y, Y) in every converter.
            var luma = new byte[256];
            for (int i = 0; i < 256; i++)
            {
                luma[i] = (byte)i;
            }
            var grey = Enumerable.Repeat((byte)128, 64).ToArray();
            var pixels = UntouchedPixels(256);
            int result = Native.csharp_YCbCrRenderer_drawDataYCBCR420(
                renderer, logger, pixels, 1920, 1080, 0, 0, 16, 16, 16, luma, grey, grey, new byte[1]);
            ExpectEqual(0, result, "4:2:0 draw result");
            Expect(Enumerable.Range(0, 256).All(i => pixels[i] == 0xFF000000u + (uint)i * 0x010101u),
                   "4:2:0 draw gives the grey of each luma sample");

            // A masked macroblock keeps its pixels.
            pixels = UntouchedPixels(256);
            Native.csharp_YCbCrRenderer_drawDataYCBCR420(
                renderer, logger, pixels, 1920, 1080, 0, 0, 16, 16, 16, luma, grey, grey, new byte[] { 1 });
            Expect(pixels.All(p => p == Untouched), "a masked macroblock is left untouched");

            // Quantized 4:2:0 with widths (2, 3): luma index 2 (Y = 170); chroma
            // value 24 (Cb = 255, Cr = 128) on the left half, 3 (Cb = 128,
            // Cr = 255) on the right.
            var yIndex = Enumerable.Repeat((byte)2, 256).ToArray();
            var cIndex = Enumerable.Range(0, 64).Select(i => (ushort)(i % 8 < 4 ? 24 : 3)).ToArray();
            pixels = UntouchedPixels(256);
            result = Native.csharp_YCbCrRenderer_drawDataYCBCR420Quantized(
                renderer, logger, pixels, 1920, 1080, 2, 3, 0, 0, 16, 16, 16, yIndex, cIndex, new byte[1]);
            ExpectEqual(0, result, "quantized draw result");
            Expect(Enumerable.Range(0, 256).All(i => pixels[i] == (i % 16 < 8 ? 0xFFAA7FFFu : 0xFFFF51AAu)),
                   "quantized draw looks each pixel up");

            // An unsupported pair: -1 and exactly one line in the export's format.
            pixels = UntouchedPixels(256);
            result = Native.csharp_YCbCrRenderer_drawDataYCBCR422Quantized(
                renderer, logger, pixels, 1920, 1080, 7, 4, 0, 0, 16, 16, 16, yIndex,
                new ushort[128], new byte[1]);
            ExpectEqual(-1, result, "unsupported widths give -1");
            ExpectEqual(1, log.Lines.Count, "one log line for the caught exception");
            ExpectEqual("ImageDecoderException occured in csharp_YCbCrRenderer_drawDataYCBCR422Quantized " +
                        "Invalid uiYValueSizeBits given to DrawDataYCbCrQuantized\n",
                        log.Lines.FirstOrDefault(), "the exception line");
            Expect(pixels.All(p => p == Untouched), "no pixel written for unsupported widths");
            log.Lines.Clear();

            // Setters of the three families on this renderer. (Y, Cb, Cr) =
            // (128, 0, 0) converts to (0, 255, 0); post-processing over luma
            // 128 makes it (0, 219, 0).
            Func<uint> green = () =>
            {
                var samples = Enumerable.Repeat((byte)128, 256).ToArray();
                var zero = new byte[256];
                var output = UntouchedPixels(256);
                Native.csharp_YCbCrRenderer_drawDataYCBCR444(
                    renderer, logger, output, 1920, 1080, 0, 0, 16, 16, 16, samples, zero, zero, new byte[1]);
                return output[0];
            };
            Native.csharp_YCbCrRenderer_setClientPostprocessingEnabled(renderer, true);
            ExpectEqual(0xFF00DB00u, green(), "post-processing on");
            Native.csharp_ImageDecoderICT_setClientPostprocessingEnabled(renderer, false);
            ExpectEqual(0xFF00FF00u, green(), "post-processing off through the ICT setter");
            Native.csharp_ImageDecoderLBE_setClientPostprocessingEnabled(renderer, true);
            ExpectEqual(0xFF00DB00u, green(), "post-processing on through the LBE setter");
            Native.csharp_YCbCrRenderer_setClientPostprocessingEnabled(renderer, false);

            // Contrast 100 maps 2-bit luma indices 0, 1, 2, 3 to 0, 0, 3, 3.
            Func<string> stretched = () =>
            {
                var indices = Enumerable.Range(0, 256).Select(i => (byte)(i & 3)).ToArray();
                Native.csharp_YCbCrRenderer_drawDataYCBCR444Quantized(
                    renderer, logger, UntouchedPixels(256), 1920, 1080, 2, 3, 0, 0, 16, 16, 16,
                    indices, new ushort[256], new byte[1]);
                return string.Join(",", indices.Take(4));
            };
            Native.csharp_ImageDecoderLBE_setContrastEnhance(renderer, 100);
            ExpectEqual("0,0,3,3", stretched(), "contrast 100 through the LBE setter");
            Native.csharp_YCbCrRenderer_setContrastEnhance(renderer, 101);
            ExpectEqual("0,0,3,3", stretched(), "level 101 changes nothing");
            Native.csharp_ImageDecoderICT_setContrastEnhance(renderer, 0);
            ExpectEqual("0,1,2,3", stretched(), "contrast 0 through the ICT setter");

            ExpectEqual(0, log.Lines.Count, "successful draws log nothing");
            Native.csharp_NativeImageDecodingHelper_deleteRCRenderer(renderer);
            Native.csharp_NativeImageDecodingHelper_deleteRCRenderer(IntPtr.Zero);
            Native.csharp_NativeImageDecodingHelper_deleteLogger(logger);
            GC.KeepAlive(log);
        }
    }
}
