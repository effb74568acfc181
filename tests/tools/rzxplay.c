/* Plays an RZX input recording through libspectrum, for the recording tests:
 * it starts playback at the first snapshot, reads every input of every frame
 * and steps frame by frame to the end, as a player built on libspectrum would.
 *
 *   rzxplay <in.rzx>
 *
 * Prints "<machine name> <frames> <inputs> <fetches>" and exits 0 when the
 * recording played to its end; exits 1 with a message otherwise. */
#include <libspectrum.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

/* Reading past a frame's last input is how the frame's input count is found;
 * libspectrum reports that as an error, which is expected here. */
static libspectrum_error quiet(libspectrum_error error, const char *format, va_list ap) {
  (void)format;
  (void)ap;
  return error;
}

int main(int argc, char **argv) {
  FILE *f;
  long size;
  libspectrum_byte *data;
  libspectrum_rzx *rzx;
  libspectrum_snap *snap = NULL;
  int finished = 0;
  unsigned long frames = 0, inputs = 0, fetches = 0;
  const char *machine = "none";

  if (argc != 2) {
    fprintf(stderr, "usage: rzxplay <in.rzx>\n");
    return 2;
  }
  if (libspectrum_init() != LIBSPECTRUM_ERROR_NONE) return 1;
  f = fopen(argv[1], "rb");
  if (!f || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    fprintf(stderr, "rzxplay: cannot read %s\n", argv[1]);
    return 1;
  }
  data = malloc(size ? (size_t)size : 1);
  if (fread(data, 1, (size_t)size, f) != (size_t)size) {
    fprintf(stderr, "rzxplay: short read of %s\n", argv[1]);
    return 1;
  }
  fclose(f);
  rzx = libspectrum_rzx_alloc();
  if (libspectrum_rzx_read(rzx, data, (size_t)size) != LIBSPECTRUM_ERROR_NONE) {
    fprintf(stderr, "rzxplay: libspectrum cannot read %s\n", argv[1]);
    return 1;
  }
  if (libspectrum_rzx_start_playback(rzx, 0, &snap) != LIBSPECTRUM_ERROR_NONE) {
    fprintf(stderr, "rzxplay: playback does not start\n");
    return 1;
  }
  if (snap) machine = libspectrum_machine_name(libspectrum_snap_machine(snap));
  libspectrum_error_function = quiet;
  while (!finished) {
    libspectrum_byte byte;
    fetches += libspectrum_rzx_instructions(rzx);
    while (libspectrum_rzx_playback(rzx, &byte) == LIBSPECTRUM_ERROR_NONE) ++inputs;
    ++frames;
    if (libspectrum_rzx_playback_frame(rzx, &finished, &snap) != LIBSPECTRUM_ERROR_NONE) {
      fprintf(stderr, "rzxplay: frame %lu does not play\n", frames);
      return 1;
    }
  }
  printf("%s %lu %lu %lu\n", machine, frames, inputs, fetches);
  return 0;
}
