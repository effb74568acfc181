/* Writes an SZX snapshot of a 48K or 128K with add-on devices through
 * libspectrum, for the tests of our SZX reader.
 *
 *   szxmake <out.szx> <48|128> [device...]
 *
 * Devices:
 *   if1:<units>:<paged>            Interface 1 with that many Microdrives
 *   mf128:<paged>:<lockout>:<red>  Multiface 128; its RAM byte n is n * 7 + 1
 *   if2                            Interface 2; cartridge byte n is n * 13 + 5
 *   printer                        ZX Printer
 *   drum:<dac>                     SpecDrum with that signed DAC value
 *   mouse                          Kempston mouse
 * RAM is zero; the registers are libspectrum's defaults. */
#include <libspectrum.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static libspectrum_byte *filled(size_t size, unsigned step, unsigned start) {
  libspectrum_byte *bytes = libspectrum_new(libspectrum_byte, size);
  size_t i;
  for (i = 0; i < size; ++i) bytes[i] = (libspectrum_byte)(i * step + start);
  return bytes;
}

int main(int argc, char **argv) {
  libspectrum_snap *snap;
  libspectrum_byte *out = NULL;
  size_t length = 0;
  int flags = 0, page, arg;
  FILE *target;

  if (argc < 3) {
    fprintf(stderr, "usage: szxmake <out.szx> <48|128> [device...]\n");
    return 2;
  }
  if (libspectrum_init() != LIBSPECTRUM_ERROR_NONE) return 1;
  snap = libspectrum_snap_alloc();
  libspectrum_snap_set_machine(snap, strcmp(argv[2], "128") == 0 ? LIBSPECTRUM_MACHINE_128 : LIBSPECTRUM_MACHINE_48);
  for (page = 0; page < 8; ++page) libspectrum_snap_set_pages(snap, page, libspectrum_new0(libspectrum_byte, 0x4000));
  for (arg = 3; arg < argc; ++arg) {
    int a = 0, b = 0, c = 0;
    if (sscanf(argv[arg], "if1:%d:%d", &a, &b) == 2) {
      libspectrum_snap_set_interface1_active(snap, 1);
      libspectrum_snap_set_interface1_drive_count(snap, a);
      libspectrum_snap_set_interface1_paged(snap, b);
    } else if (sscanf(argv[arg], "mf128:%d:%d:%d", &a, &b, &c) == 3) {
      libspectrum_snap_set_multiface_active(snap, 1);
      libspectrum_snap_set_multiface_model_128(snap, 1);
      libspectrum_snap_set_multiface_paged(snap, a);
      libspectrum_snap_set_multiface_software_lockout(snap, b);
      libspectrum_snap_set_multiface_red_button_disabled(snap, c);
      libspectrum_snap_set_multiface_ram(snap, 0, filled(0x2000, 7, 1));
      libspectrum_snap_set_multiface_ram_length(snap, 0, 0x2000);
    } else if (strcmp(argv[arg], "if2") == 0) {
      libspectrum_snap_set_interface2_active(snap, 1);
      libspectrum_snap_set_interface2_rom(snap, 0, filled(0x4000, 13, 5));
    } else if (strcmp(argv[arg], "printer") == 0) {
      libspectrum_snap_set_zx_printer_active(snap, 1);
    } else if (sscanf(argv[arg], "drum:%d", &a) == 1) {
      libspectrum_snap_set_specdrum_active(snap, 1);
      libspectrum_snap_set_specdrum_dac(snap, (libspectrum_signed_byte)a);
    } else if (strcmp(argv[arg], "mouse") == 0) {
      libspectrum_snap_set_kempston_mouse_active(snap, 1);
    } else {
      fprintf(stderr, "szxmake: unknown device %s\n", argv[arg]);
      return 2;
    }
  }
  if (libspectrum_snap_write(&out, &length, &flags, snap, LIBSPECTRUM_ID_SNAPSHOT_SZX, NULL, 0) !=
      LIBSPECTRUM_ERROR_NONE) {
    fprintf(stderr, "szxmake: libspectrum cannot write the snapshot\n");
    return 1;
  }
  target = fopen(argv[1], "wb");
  if (!target || fwrite(out, 1, length, target) != length || fclose(target) != 0) {
    fprintf(stderr, "szxmake: cannot write %s\n", argv[1]);
    return 1;
  }
  libspectrum_free(out);
  libspectrum_snap_free(snap);
  return 0;
}
