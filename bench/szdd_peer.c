/* The SZDD peer: libmspack's own decompressor with its default I/O, the least a program does
 * to expand an SZDD file.
 *   szdd_peer IN OUT */
#include <mspack.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: szdd_peer IN OUT\n");
    return 2;
  }
  struct msszdd_decompressor* d = mspack_create_szdd_decompressor(NULL);
  if (!d) return 1;
  const int err = d->decompress(d, argv[1], argv[2]);
  mspack_destroy_szdd_decompressor(d);
  if (err != MSPACK_ERR_OK) {
    fprintf(stderr, "szdd_peer: error %d\n", err);
    return 1;
  }
  return 0;
}
