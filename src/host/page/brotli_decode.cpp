/*
 * Decompresses exactly one Brotli stream into a string with the streaming decoder. The output
 * buffer doubles whenever the decoder runs out of room, and each result other than success becomes
 * an error text.
 */
#include "host/page/brotli_decode.h"

#include <brotli/decode.h>

#include <memory>

namespace quelo::host {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> stored,
                                                          std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected("out of memory");
  // Without a hint the first guess is four times the input plus 64, so 100 stored bytes start with
  // a 464-byte buffer.
  std::string out(size_hint > 0 ? size_hint : stored.size() * 4 + 64, '\0');
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  while (true) {
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    // available_out was measured from the written offset, so the bytes produced so far are the
    // buffer size minus what is left.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::unexpected("trailing bytes after the Brotli stream");
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // Resizing keeps the bytes already written; next_out is recomputed at the top of the loop
      // because the buffer may have moved.
      out.resize(out.size() * 2);
      continue;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected("truncated Brotli stream");
    return std::unexpected(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

}  // namespace quelo::host
