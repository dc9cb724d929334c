// Draws the Ambrel application icon and writes every icon file the project ships:
//
//   make-icons <resources-dir>
//
// writes <resources-dir>/window-icon-32.rgba (the built-in window icon: 32x32, 8-bit RGBA with
// straight alpha, rows top to bottom), the bundle icons under icons/ (PNG, ICNS, ICO) and the
// freedesktop hicolor sizes under icons/hicolor/. The output depends only on these files and on
// zlib, so running it again over the committed files must leave them unchanged.
//
// One file per job under tools/icons/: the picture (picture.cpp), the PNG encoder (png.cpp) and
// the ICNS and ICO containers (containers.cpp); this file writes them out.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>

#include "tools/icons/containers.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <resources-dir>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path resources = argv[1];
        const fs::path folder = resources / "icons";
        ambrel::icons::IconSet set;

        write_file(resources / "window-icon-32.rgba", set.image(32).rgba);

        write_file(folder / "32x32.png", set.png(32));
        write_file(folder / "128x128.png", set.png(128));
        write_file(folder / "128x128@2x.png", set.png(256));
        write_file(folder / "icon.png", set.png(512));
        write_file(folder / "icon.icns", ambrel::icons::encode_icns(set));
        write_file(folder / "icon.ico", ambrel::icons::encode_ico(set));

        for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
            const std::string dimensions = std::to_string(size) + "x" + std::to_string(size);
            write_file(folder / "hicolor" / dimensions / "apps" / "com.ambrel.desktop.png", set.png(size));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make-icons: %s\n", error.what());
        return 1;
    }
    return 0;
}
