/* A stand-in for the GIF encoder's library that refuses to start any GIF, as
 * the real one does when it cannot open its output or allocate its state.
 * Built under the real library's soname into a folder of its own, it is put
 * in front of the real one through LD_LIBRARY_PATH. */
#include <cgif.h>
#include <stddef.h>

CGIF* cgif_newgif(CGIF_Config* config) {
  (void)config;
  return NULL;
}

int cgif_addframe(CGIF* gif, CGIF_FrameConfig* config) {
  (void)gif;
  (void)config;
  return CGIF_ERROR;
}

int cgif_close(CGIF* gif) {
  (void)gif;
  return CGIF_OK;
}
