// The built-in sample photograph, compiled in from the front end's asset file
// (web/src/assets/preview-sample.png), so the page and the program carry the
// same bytes. The build passes the file's path as QUARVEL_SAMPLE_PHOTO.
#include <cstdint>
#include <span>

#include "commands/analysis.hpp"

#ifndef QUARVEL_SAMPLE_PHOTO
#error "QUARVEL_SAMPLE_PHOTO must name the sample photograph to embed"
#endif

asm(".section .rodata\n.balign 16\n"
    ".globl quarvel_sample_photo\n.hidden quarvel_sample_photo\nquarvel_sample_photo:\n"
    ".incbin \"" QUARVEL_SAMPLE_PHOTO
    "\"\n"
    ".globl quarvel_sample_photo_end\n.hidden quarvel_sample_photo_end\nquarvel_sample_photo_end:\n"
    ".previous\n");

extern "C" const uint8_t quarvel_sample_photo[];
extern "C" const uint8_t quarvel_sample_photo_end[];

namespace quarvel::commands {

std::span<const uint8_t> builtin_sample_photo() {
  return {quarvel_sample_photo, static_cast<size_t>(quarvel_sample_photo_end - quarvel_sample_photo)};
}

}  // namespace quarvel::commands
