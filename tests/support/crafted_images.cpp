/*
 * Builds test images packed with JPEG markers so that walks from neighbouring 512-byte boundaries
 * meet. The chain builders write through Put, which drops whatever lies past the end, while the
 * others index the image directly and bound their own loops. SegmentMix and ShortScans supply just
 * the filling step: FilledChain writes a block's opening, calls the step until the block is nearly
 * full, then adds the leap or the end. Random choices come from a std::mt19937 seeded by the
 * caller, so a seed and size give the same image again.
 */
#include "tests/support/crafted_images.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <random>

namespace {

// Writes `bytes` into `image` from `at` on, as far as the image reaches;
// returns where they end.
std::size_t Put(Bytes& image, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
  for (std::uint8_t byte : bytes) {
    if (at < image.size()) image[at] = byte;
    // Advances even when the byte was dropped, so the filling loop in FilledChain still reaches
    // its limit in a last block that the image cuts short.
    ++at;
  }
  return at;
}

// The comment chain's blocks with what `fill` puts, a piece at a time, from
// after a block's candidate to offset 480 or a little past it. One block in
// 64 then ends the chain with FF D9; the others leap onto the next block's
// offset 6 (from past offset 516, somewhere further into the next block).
template <typename Fill>
Bytes FilledChain(std::size_t size, unsigned seed, const Fill& fill) {
  std::mt19937 random(seed);
  Bytes image(size, 0);
  for (std::size_t block = 0; block * 512 < size; ++block) {
    const std::size_t start = block * 512;
    // The outer comment at offset 2 has length 6 and ends at 2 + 2 + 6 = 10; the inner one at
    // offset 6 has length 2 and ends at 10 too, so both ways in join there. Blocks are written in
    // ascending order, so this also overwrites what the previous block's filling spilled over the
    // boundary.
    std::size_t at = Put(image, start, {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xFE, 0x00, 0x02});
    while (at < start + 480) at = fill(image, random, at, start);
    if (random() % 64 == 0) {
      Put(image, at, {0xFF, 0xD9});
    } else {
      // A segment's length counts its own two bytes but not the marker's, hence the - 2. From
      // offset 480 it is 518 - 480 - 2 = 36, and 480 + 2 + 36 = 518. Filling stops no earlier than
      // 480, so 36 is the largest regular length and one byte holds it.
      const std::size_t length = start + 512 + 6 - at - 2;  // onto the next block's offset 6
      Put(image, at, {0xFF, 0xFE, 0, static_cast<std::uint8_t>(length)});
    }
  }
  return image;
}

}  // namespace

Bytes CommentChain(std::size_t size, std::size_t end_every) {
  Bytes image(size, 0);
  auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    return Put(image, at, bytes);
  };
  for (std::size_t block = 0; block * 512 < size; ++block) {
    const std::size_t at = block * 512;
    put(at, {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x06, 0xFF, 0xFE, 0x00, 0x02});
    // 496 bytes in steps of 4 make 124 comments, the last at offset 502, so the chain arrives
    // exactly at 506.
    for (std::size_t com = at + 10; com < at + 506; com += 4) put(com, {0xFF, 0xFE, 0x00, 0x02});
    // With end_every 4, blocks 3, 7, 11 and so on end the chain; with 1, every block does. The
    // zero test has to come first, as it keeps the modulo from dividing by zero.
    if (end_every != 0 && block % end_every == end_every - 1) {
      put(at + 506, {0xFF, 0xD9});
    } else {
      // Length 10 leads from 506 to 506 + 2 + 10 = 518, offset 6 of the next block.
      put(at + 506, {0xFF, 0xFE, 0x00, 0x0A});
    }
  }
  return image;
}

Bytes SoiRun(std::size_t size, unsigned seed) {
  Bytes image(size);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    image[i] = 0xFF;
    image[i + 1] = 0xD8;
  }
  std::mt19937 random(seed);
  // Picks a whole pair and changes its second byte, turning FF D8 into FF D9 without shifting the
  // pairs. Draws may coincide, so there are one to three ends. The size must be at least 2 for the
  // modulo.
  for (int i = 0; i < 3; ++i) image[(random() % (size / 2)) * 2 + 1] = 0xD9;
  return image;
}

Bytes ScanLandings(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes image(size, 0);
  // Each 512 KiB cell starts with up to 64 candidates on consecutive boundaries; the rest of it
  // stays zero until the pairs are strewn in below.
  for (std::size_t cell = 0; cell < size; cell += 512 * 1024) {
    for (std::size_t at = cell; at < cell + 64 * 512 && at + 6 < size; at += 512) {
      // Lengths run from 0x100 to 0xFEFF. The length field sits at offset 4, so a header lands 260
      // to 65283 bytes after its candidate, often beyond the 32 KiB that hold the candidates.
      const std::uint32_t length = 0x100 + random() % 0xFE00;
      const std::uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xDA, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length & 0xFF)};
      std::copy(std::begin(header), std::end(header), image.begin() + static_cast<long>(at));
    }
  }
  for (std::size_t i = 0; i < size / 4096; ++i) {
    // Starts after the first cell's candidates and leaves room for two bytes. The subtraction is
    // unsigned, so the size must be above 32770 when this loop runs.
    const std::size_t at = 64 * 512 + random() % (size - 64 * 512 - 2);
    // A draw starting in a block's first 8 bytes is dropped, not repeated, so fewer than size /
    // 4096 pairs may be written.
    if (at % 512 < 8) continue;
    image[at] = 0xFF;
    image[at + 1] = random() % 5 == 0 ? 0xD9 : 0x00;
  }
  return image;
}

Bytes MarkerSoup(std::size_t size, unsigned seed) {
  // Repeated entries are weights: FF is drawn 4 times in 22 and 00 twice, which makes marker
  // starts and small lengths frequent.
  static const std::uint8_t kAlphabet[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xD8, 0xD9, 0xDA, 0xFE, 0xE1,
                                           0xC4, 0xDB, 0xD0, 0xD7, 0xC0, 0x00, 0x00, 0x01, 0x02,
                                           0x03, 0x04, 0x10, 0x7F};
  std::mt19937 random(seed);
  Bytes image(size);
  for (std::uint8_t& byte : image) byte = kAlphabet[random() % sizeof kAlphabet];
  // Has to follow the random fill, which would otherwise overwrite these candidates.
  for (std::size_t at = 0; at + 1 < size; at += 512) {
    if (random() % 2 == 0) {
      image[at] = 0xFF;
      image[at + 1] = 0xD8;
    }
  }
  return image;
}

Bytes RestartRun(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    image[i] = 0xFF;
    // The restart number follows the pair's index: i = 2 gives D1, 14 gives D7, 16 gives D0. A
    // block holds 256 pairs, a multiple of 8, so each block repeats the same pattern.
    image[i + 1] = i % 512 == 0 ? 0xD8 : static_cast<std::uint8_t>(0xD0 + (i / 2) % 8);
  }
  return image;
}

Bytes StuffedScan(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    image[i] = 0xFF;
    image[i + 1] = 0x00;
  }
  for (std::size_t at = 0; at + 6 <= size; at += 512) {
    // Length 2 means a header without payload, so the scan data begins at offset 6. That is even,
    // which keeps the FF 00 pairs written before in step.
    const std::uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
    std::copy(std::begin(header), std::end(header), image.begin() + static_cast<long>(at));
  }
  return image;
}

Bytes SegmentMix(std::size_t size, unsigned seed) {
  return FilledChain(size, seed, [](Bytes& image, std::mt19937& random, std::size_t at, std::size_t) {
    auto put = [&](std::size_t from, std::initializer_list<std::uint8_t> bytes) {
      return Put(image, from, bytes);
    };
    const auto byte = static_cast<std::uint8_t>(random());
    // A piece may overshoot offset 480: twelve comments from 479 would end at 527, inside the next
    // block, whose own opening and filling then replace the spill.
    switch (random() % 7) {
      case 0:
        for (unsigned run = 1 + random() % 12; run > 0; --run) at = put(at, {0xFF, 0xFE, 0, 2});
        return at;
      case 1: return put(at, {0xFF, 0xE1, 0, 3, byte});
      // The payload's last byte is FF, directly before the next marker's FF; only a walk that goes
      // by the length steps over it cleanly.
      case 2: return put(at, {0xFF, 0xDB, 0, 4, byte, 0xFF});
      case 3: return put(at, {0xFF, 0xDA, 0, 2});
      case 4: return put(at, {0xFF, 0xDA, 0, 3, byte, 0x12, 0xFF, 0x00, 0xFF, 0x00});
      case 5: return put(at, {0xFF, static_cast<std::uint8_t>(0xD0 + byte % 8)});
      default: return put(at, {0xFF, 0xD8});
    }
  });
}

Bytes ShortScans(std::size_t size, unsigned seed) {
  // Holds no FF, so FE and D9 appear here as plain data and never complete a marker.
  static const std::uint8_t kCoded[] = {0x00, 0x12, 0x7F, 0xFE, 0xD9};
  return FilledChain(size, seed, [](Bytes& image, std::mt19937& random, std::size_t at,
                                    std::size_t start) {
    auto put = [&](std::size_t from, std::initializer_list<std::uint8_t> bytes) {
      return Put(image, from, bytes);
    };
    switch (random() % 4) {
      case 0: {  // a scan header, then entropy-coded data up to the next marker
        // A length of 2 to 4 leaves 0 to 2 payload bytes, which the loop below fills with 11.
        const auto length = static_cast<std::uint8_t>(2 + random() % 3);
        at = put(at, {0xFF, 0xDA, 0x00, length});
        for (unsigned payload = 2; payload < length; ++payload) at = put(at, {0x11});
        // The limit is tested before each item, so a last run of up to 19 data bytes may still
        // pass offset 480.
        for (unsigned item = random() % 8; item > 0 && at < start + 480; --item) {
          switch (random() % 5) {
            case 0: at = put(at, {0xFF, 0x00}); break;
            case 1: at = put(at, {0xFF, static_cast<std::uint8_t>(0xD0 + random() % 8)}); break;
            default:
              for (unsigned run = random() % 20; run > 0; --run) {
                at = put(at, {kCoded[random() % sizeof kCoded]});
              }
          }
        }
        // The second byte can be anything: 00 makes another stuffed pair, while FF puts a fill
        // byte before the next marker.
        if (random() % 16 == 0) at = put(at, {0xFF, static_cast<std::uint8_t>(random())});
        return at;
      }
      case 1:
        for (unsigned run = 1 + random() % 10; run > 0; --run) {
          // Mixing 4-byte and 5-byte comments also shifts the following markers between odd and
          // even offsets.
          at = random() % 2 == 0 ? put(at, {0xFF, 0xFE, 0, 2}) : put(at, {0xFF, 0xFE, 0, 3, 0x20});
        }
        return at;
      case 2:
        for (unsigned run = 1 + random() % 20; run > 0; --run) {
          at = put(at, {0xFF, static_cast<std::uint8_t>(0xD0 + random() % 8)});
        }
        return at;
      default:
        for (unsigned run = 1 + random() % 20; run > 0; --run) at = put(at, {0xFF, 0xD8});
        return at;
    }
  });
}
