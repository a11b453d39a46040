// A small PNG writer and reader for the one kind of picture the tools make.
#include "tools/png/png.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace ironfury {

namespace {

// Encodes a Screen as an indexed PNG and reads that same narrow kind back, with the whole file
// held in memory. The public writers all end in the cropping writeScaledPng, which samples the
// pixels into rows, and writeIndexed then packs them with zlib and wraps them in chunks. The
// reader walks the chunks, joins the packed data and accepts only a full-size screen with
// unfiltered rows. Pixel bytes are the colour numbers themselves, so the reader passes over the
// palette and a picture from writeScreenPng comes back equal.
constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr unsigned char kBitDepth = 8, kIndexedColour = 3;

// PNG numbers are big-endian: 640 goes out as 00 00 02 80.
void put32(std::vector<unsigned char>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

std::uint32_t get32(const unsigned char* p) {
  // The bytes are widened before shifting, since a plain byte becomes a signed int and a high one
  // shifted by 24 would not fit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

void chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
  put32(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because the checksum covers the type and the data but not
  // the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, &out[start], static_cast<uInt>(out.size() - start))));
}

bool writeIndexed(const std::string& path, int width, int height, const std::vector<unsigned char>& rows) {
  std::vector<unsigned char> png(kSignature.begin(), kSignature.end());
  std::vector<unsigned char> header;
  put32(header, static_cast<std::uint32_t>(width));
  put32(header, static_cast<std::uint32_t>(height));
  // The three zeros are the compression, filter and interlace methods; the last means rows stored
  // in plain order.
  header.insert(header.end(), {kBitDepth, kIndexedColour, 0, 0, 0});
  chunk(png, "IHDR", header);
  std::vector<unsigned char> palette;
  for (const Rgb& c : kPalette) palette.insert(palette.end(), {c.r, c.g, c.b});
  chunk(png, "PLTE", palette);
  // compressBound gives the worst case to allocate; compress2 then overwrites packedSize with the
  // real size, to which the buffer is cut.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), 9) != Z_OK) return false;
  packed.resize(packedSize);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  file.close();  // a full disk shows only when the buffer goes out
  // Stream errors stick, so this one test also covers a failed open or write.
  return static_cast<bool>(file);
}

}  // namespace

bool writeScaledPng(const std::string& path, const Screen& screen, int width, int height, int x0, int y0, int w,
                    int h) {
  // Only the source rectangle is checked here; the callers must pass a positive width and height.
  if (x0 < 0 || y0 < 0 || w < 1 || h < 1 || x0 + w > kScreenWidth || y0 + h > kScreenHeight) return false;
  std::vector<unsigned char> rows;
  rows.reserve(static_cast<std::size_t>((width + 1) * height));
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // filter: none
    // Multiplying before dividing keeps the fraction, and rounding down keeps sy inside the part.
    // With h = 200 and height = 960, rows 0 to 4 read source row 0, row 5 reads row 1 and row 959
    // reads row 199.
    const int sy = y0 + y * h / height;
    for (int x = 0; x < width; ++x) {
      rows.push_back(screen[static_cast<std::size_t>(sy * kScreenWidth + x0 + x * w / width)]);
    }
  }
  return writeIndexed(path, width, height, rows);
}

bool writeScaledPng(const std::string& path, const Screen& screen, int width, int height) {
  return writeScaledPng(path, screen, width, height, 0, 0, kScreenWidth, kScreenHeight);
}

bool writeScreenPng(const std::string& path, const Screen& screen) {
  return writeScaledPng(path, screen, kScreenWidth, kScreenHeight);
}

std::optional<Screen> readScreenPng(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::vector<unsigned char> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (png.size() < kSignature.size() || std::memcmp(png.data(), kSignature.data(), kSignature.size()) != 0) {
    return std::nullopt;
  }
  std::vector<unsigned char> packed;
  bool headerOk = false;
  // 12 bytes is the smallest chunk: length, type and checksum of 4 each, with no data.
  for (std::size_t at = kSignature.size(); at + 12 <= png.size();) {
    const std::uint32_t length = get32(&png[at]);
    if (at + 12 + length > png.size()) return std::nullopt;
    const unsigned char* type = &png[at + 4];
    const unsigned char* data = &png[at + 8];
    if (std::memcmp(type, "IHDR", 4) == 0 && length == 13) {
      headerOk = get32(data) == kScreenWidth && get32(data + 4) == kScreenHeight && data[8] == kBitDepth &&
                 data[9] == kIndexedColour;
    } else if (std::memcmp(type, "IDAT", 4) == 0) {
      // PNG allows the image data to be split over several chunks that form one zlib stream, so
      // they are joined before unpacking.
      packed.insert(packed.end(), data, data + length);
    }
    at += 12 + length;
  }
  if (!headerOk) return std::nullopt;
  std::vector<unsigned char> rows(static_cast<std::size_t>((kScreenWidth + 1) * kScreenHeight));
  uLongf size = static_cast<uLongf>(rows.size());
  // The unpacked size must match exactly: 641 x 200 = 128200 bytes, one filter byte leading each
  // row. Longer data makes uncompress fail, and shorter data is caught by the size.
  if (uncompress(rows.data(), &size, packed.data(), static_cast<uLong>(packed.size())) != Z_OK || size != rows.size()) {
    return std::nullopt;
  }
  Screen screen{};
  for (int y = 0; y < kScreenHeight; ++y) {
    const unsigned char* row = &rows[static_cast<std::size_t>(y * (kScreenWidth + 1))];
    // Undoing the other PNG filters is not implemented, so a picture re-saved by a program that
    // uses them is refused.
    if (row[0] != 0) return std::nullopt;
    std::memcpy(&screen[static_cast<std::size_t>(y * kScreenWidth)], row + 1, kScreenWidth);
  }
  return screen;
}

}  // namespace ironfury
