// Runs a fuzz target's entry point once over every file of the folders (or
// files) given on the command line: the seed corpus as a regression test in
// builds without libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int RunFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 1;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 0;
    for (int i = 1; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            files += RunFile(argv[i]) == 0 ? 1 : 0;
            continue;
        }
        DIR* dir = opendir(argv[i]);
        if (!dir)
            return 1;
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.')
                continue;
            if (RunFile(std::string(argv[i]) + "/" + e->d_name) == 0)
                ++files;
        }
        closedir(dir);
    }
    std::printf("%d inputs run\n", files);
    return files > 0 ? 0 : 1;
}
