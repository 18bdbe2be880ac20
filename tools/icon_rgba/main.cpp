// Build tool: renders a PNG to the raw 8-bit RGBA rows the window icon uses.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: icon_rgba <in.png> <width> <height> <out.rgba>\n");
    return 2;
  }
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file_at_scale(argv[1], width, height, FALSE, &error);
  if (!loaded) {
    std::fprintf(stderr, "icon_rgba: %s\n", error->message);
    return 1;
  }
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (gdk_pixbuf_get_width(rgba) != width || gdk_pixbuf_get_height(rgba) != height ||
      gdk_pixbuf_get_bits_per_sample(rgba) != 8) {
    std::fprintf(stderr, "icon_rgba: unexpected image shape\n");
    return 1;
  }
  FILE* out = std::fopen(argv[4], "wb");
  if (!out) {
    std::perror("icon_rgba");
    return 1;
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {
    ok = std::fwrite(pixels + static_cast<std::size_t>(y) * stride, 4, width, out) ==
         static_cast<std::size_t>(width);
  }
  ok = std::fclose(out) == 0 && ok;
  g_object_unref(rgba);
  return ok ? 0 : 1;
}
