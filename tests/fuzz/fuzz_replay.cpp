// Replays fuzz/corpus/<target>/* through each target's function: the seeds
// and every input that once broke a target. A broken property aborts.
// Usage: fuzz_replay CORPUS_DIR [TARGET...]
#include "fuzz_targets.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [TARGET...]\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    const std::vector<std::string> only(argv + 2, argv + argc);
    int failures = 0;
    for (const kestrel::fuzz::Target& target : kestrel::fuzz::targets()) {
        if (!only.empty() && std::find(only.begin(), only.end(), target.name) == only.end())
            continue;
        const fs::path folder = root / target.name;
        std::vector<fs::path> inputs;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (entry.is_regular_file())
                inputs.push_back(entry.path());
        // Every target keeps inputs: an empty or missing folder is a mistake.
        if (inputs.empty()) {
            std::fprintf(stderr, "%s: no inputs in %s\n", target.name, folder.c_str());
            ++failures;
            continue;
        }
        std::sort(inputs.begin(), inputs.end());
        for (const fs::path& input : inputs) {
            std::fprintf(stderr, "%s: %s\n", target.name, input.filename().c_str());
            std::ifstream in(input, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        }
        std::printf("%s %zu\n", target.name, inputs.size());
    }
    return failures == 0 ? 0 : 1;
}
