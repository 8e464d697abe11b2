/*
 * File helpers for the tests: whole-file reads and writes, paths inside the corpus folder fixed at
 * build time, fresh temporary folders and their removal, and tmpfile streams holding given bytes.
 */
#include "tests/support/files.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <random>

#ifndef KADROVA_CORPUS_DIR
#error "KADROVA_CORPUS_DIR must name the test corpus"
#endif

bytes read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened gives empty bytes, not an error.
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &path, const bytes &contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)contents.data(), (std::streamsize)contents.size());
    // Closing before the check makes a failed final flush abort too, not only a failed write.
    out.close();
    if (!out) abort();
}

std::filesystem::path corpus_path(const std::string &name) {
    return std::filesystem::path(KADROVA_CORPUS_DIR) / name;
}

std::filesystem::path make_temp_dir() {
    // Seeded once per process. create_directory returns false when the name exists, so the loop
    // draws again until it makes a new folder.
    static std::mt19937_64 random(std::random_device{}());
    for (;;) {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kadrova-test-" + std::to_string(random() % 1000000000000ull));
        if (std::filesystem::create_directory(dir)) return dir;
    }
}

void remove_tree(const std::filesystem::path &path) {
    // Errors are ignored, so removing a missing path is not a failure.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

FILE *stream_of(const bytes &contents) {
    FILE *file = tmpfile();
    if (!file) abort();
    // Empty contents skip fwrite; rewind puts the read position back at the start for the caller.
    if (!contents.empty()) fwrite(contents.data(), 1, contents.size(), file);
    rewind(file);
    return file;
}
