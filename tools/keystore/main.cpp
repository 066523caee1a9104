// keystore_image: writes a key-store image (the whole common flash, its
// key-store region provisioned) for a fresh simulated device, for test fixtures or to seed a state
// folder: `keystore_image FILE` (copy it to DIR/nwp_common_flash.bin).
#include <cstdio>
#include <exception>

#include "keystore_image.h"
#include "mbedtls/threading.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: keystore_image FILE\n");
    return 2;
  }
  try {
    std::vector<uint8_t> image;
    std::string error;
    if (!keystore::build_image(keystore::factory_records(), &image, &error)) {
      fprintf(stderr, "keystore_image: %s\n", error.c_str());
      return 1;
    }
    FILE* f = fopen(argv[1], "wb");
    if (f == nullptr || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
      fprintf(stderr, "keystore_image: cannot write %s\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "keystore_image: %s\n", e.what());
    return 1;
  }
  return 0;
}
