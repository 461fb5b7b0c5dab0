/*
 * The C interface of the quendix_csharp_x64 library, as a managed client
 * calls it. Every object is an opaque handle that a create function returns
 * and the matching delete function destroys; the client owns it in between.
 * The library never frees a client buffer and keeps no registry of handles.
 *
 * Results: the perform functions return a packed dirty rectangle, 0 when no
 * macroblock was coded, or -1 on a stream or data fault (after one line
 * through the logger given with the call); the draw functions return 0 or -1.
 *
 * No exception ever leaves a function: any other failure (memory exhausted,
 * a refused argument such as a negative byte count, a draw stride outside
 * the width to 65,535, a thread count above 1,024 for a pooled decoder, or a
 * renderer or stream buffer other than the decoder's own given to a perform
 * function) gives -1, or a null handle from a create function, with one line
 * through the logger. A null handle that a function needs gives -1, nothing
 * or a null handle, without a line. A null logger is allowed everywhere: its
 * lines are dropped. A stream buffer needs a read callback; without a
 * release callback the unconsumed tail is simply not handed back.
 *
 * An object serves one call at a time. A call on a stream buffer, renderer
 * or decoder that another call is using (from inside a callback, or on
 * another thread) waits for nothing and is refused: -1 and the line
 * "Error occured in <function> <object> in use" from a perform or draw
 * function, no effect from a setter or a delete function. A logger in use
 * is not deleted. Set contrast and post-processing between updates.
 */
#ifndef QUENDIX_CSHARP_H
#define QUENDIX_CSHARP_H

#include <stdbool.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QUENDIX_BUILDING_LIBRARY)
#define QUENDIX_EXPORT __declspec(dllexport)
#else
#define QUENDIX_EXPORT __declspec(dllimport)
#endif
#else
#define QUENDIX_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuendixLogger QuendixLogger;
typedef struct QuendixStreambuffer QuendixStreambuffer;
typedef struct QuendixRenderer QuendixRenderer;
typedef struct QuendixDecoderIct QuendixDecoderIct;
typedef struct QuendixDecoderLbe QuendixDecoderLbe;

/* Receives one finished message, valid only during the call. */
typedef void (*LogCallback)(const char* message);
/* Writes up to size bytes of the update at buffer; returns the count written,
 * 0 when no more data comes, a negative value on failure. */
typedef int32_t (*ReadCallback)(uint8_t* buffer, int32_t size);
/* Receives the bytes of the last read that the decode did not consume. */
typedef void (*ReleaseCallback)(uint8_t* buffer, int32_t offset, int32_t count);

/* Loggers and version. */
QUENDIX_EXPORT QuendixLogger* csharp_NativeImageDecodingHelper_createLogger(LogCallback callback);
QUENDIX_EXPORT void csharp_NativeImageDecodingHelper_deleteLogger(QuendixLogger* logger);
QUENDIX_EXPORT int32_t csharp_NativeImageDecodingHelper_getVersion(void);

/* Stream buffers. */
QUENDIX_EXPORT QuendixStreambuffer* csharp_NativeImageDecodingHelper_createStreambuffer(
    QuendixLogger* logger, ReadCallback readCallback, ReleaseCallback releaseCallback);
QUENDIX_EXPORT void csharp_NativeImageDecodingHelper_deleteStreambuffer(
    QuendixStreambuffer* streambuffer);

/* Renderers and client draws. The luma (or luma-index) plane is rewritten in
 * place by the contrast step, so it is not read-only. */
QUENDIX_EXPORT QuendixRenderer* csharp_NativeImageDecodingHelper_createRCRenderer(
    QuendixLogger* logger);
QUENDIX_EXPORT void csharp_NativeImageDecodingHelper_deleteRCRenderer(QuendixRenderer* renderer);

QUENDIX_EXPORT int32_t csharp_YCbCrRenderer_drawDataYCBCR420(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height, int32_t stride,
    uint8_t* yPlane, const uint8_t* cbPlane, const uint8_t* crPlane, const uint8_t* skipMask);
QUENDIX_EXPORT int32_t csharp_YCbCrRenderer_drawDataYCBCR422(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height, int32_t stride,
    uint8_t* yPlane, const uint8_t* cbPlane, const uint8_t* crPlane, const uint8_t* skipMask);
QUENDIX_EXPORT int32_t csharp_YCbCrRenderer_drawDataYCBCR444(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height, int32_t stride,
    uint8_t* yPlane, const uint8_t* cbPlane, const uint8_t* crPlane, const uint8_t* skipMask);

QUENDIX_EXPORT int32_t csharp_YCbCrRenderer_drawDataYCBCR420Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask);
QUENDIX_EXPORT int32_t csharp_YCbCrRenderer_drawDataYCBCR422Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask);
QUENDIX_EXPORT int32_t csharp_YCbCrRenderer_drawDataYCBCR444Quantized(
    QuendixRenderer* renderer, QuendixLogger* logger, uint32_t* frameBuffer, uint16_t frameWidth,
    uint16_t frameHeight, uint8_t uiYValueSizeBits, uint8_t uiCValueSizeBits, uint16_t x,
    uint16_t y, uint16_t width, uint16_t height, int32_t stride, uint8_t* yIndex,
    const uint16_t* cIndex, const uint8_t* skipMask);

QUENDIX_EXPORT void csharp_YCbCrRenderer_setClientPostprocessingEnabled(QuendixRenderer* renderer,
                                                                        bool enabled);
QUENDIX_EXPORT void csharp_YCbCrRenderer_setContrastEnhance(QuendixRenderer* renderer,
                                                            int32_t level);

/* ICT decoders. The two setters act on the renderer handle they are given. */
QUENDIX_EXPORT QuendixDecoderIct* csharp_ImageDecoderICT_createImageDecoder(
    QuendixRenderer* renderer, QuendixStreambuffer* streambuffer, QuendixLogger* logger,
    int32_t threadCount, int32_t version, int32_t chromaFormat);
QUENDIX_EXPORT void csharp_ImageDecoderICT_deleteImageDecoder(QuendixDecoderIct* decoder);
QUENDIX_EXPORT int64_t csharp_ImageDecoderICT_performICT(
    int32_t byteCount, uint32_t* frameBuffer, uint8_t* yOut, uint8_t* cbOut, uint8_t* crOut,
    uint32_t flags, uint16_t frameWidth, uint16_t frameHeight, uint16_t x, uint16_t y,
    uint16_t width, uint16_t height, QuendixStreambuffer* streambuffer, QuendixRenderer* renderer,
    QuendixDecoderIct* decoder, QuendixLogger* logger);
QUENDIX_EXPORT void csharp_ImageDecoderICT_setClientPostprocessingEnabled(QuendixRenderer* renderer,
                                                                          bool enabled);
QUENDIX_EXPORT void csharp_ImageDecoderICT_setContrastEnhance(QuendixRenderer* renderer,
                                                              int32_t level);

/* LBE decoders. The two setters act on the renderer handle they are given. */
QUENDIX_EXPORT QuendixDecoderLbe* csharp_ImageDecoderLBE_createImageDecoder(
    QuendixRenderer* renderer, QuendixStreambuffer* streambuffer, QuendixLogger* logger,
    int32_t threadCount, int32_t version, int32_t chromaFormat);
QUENDIX_EXPORT void csharp_ImageDecoderLBE_deleteImageDecoder(QuendixDecoderLbe* decoder);
QUENDIX_EXPORT int64_t csharp_ImageDecoderLBE_performLBE(
    int32_t byteCount, uint32_t* frameBuffer, uint32_t flags, uint16_t frameWidth,
    uint16_t frameHeight, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
    QuendixStreambuffer* streambuffer, QuendixRenderer* renderer, QuendixDecoderLbe* decoder,
    QuendixLogger* logger);
QUENDIX_EXPORT void csharp_ImageDecoderLBE_setClientPostprocessingEnabled(QuendixRenderer* renderer,
                                                                          bool enabled);
QUENDIX_EXPORT void csharp_ImageDecoderLBE_setContrastEnhance(QuendixRenderer* renderer,
                                                              int32_t level);

#ifdef __cplusplus
}
#endif

#endif /* QUENDIX_CSHARP_H */
