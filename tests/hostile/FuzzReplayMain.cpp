// Replays a fuzz target's seed corpus and the inputs that once made it fail, in the normal build (and
// so under the sanitizers too): the target's own checks abort on a wrong result.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size);

int main()
{
    const char* source = std::getenv("BREVKIG_SOURCE_DIR");
    if (!source) {
        std::fprintf(stderr, "BREVKIG_SOURCE_DIR is not set\n");
        return 1;
    }
    int replayed = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        const std::filesystem::path folder =
            std::filesystem::path(source) / "fuzz" / kind / BREVKIG_FUZZ_TARGET;
        if (!std::filesystem::is_directory(folder))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            std::printf("%s\n", entry.path().c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("%d inputs replayed\n", replayed);
    return replayed > 0 ? 0 : 1; // a target with nothing to replay tests nothing
}
