#pragma once

#include <expected>
#include <span>
#include <string>

namespace quelo::host {

// Fails on data that is not one complete Brotli stream.
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> stored,
                                                          std::size_t size_hint = 0);

}  // namespace quelo::host
