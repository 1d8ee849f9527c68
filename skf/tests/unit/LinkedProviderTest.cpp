// LinkedProviderTest.cpp - the SKF provider reached through a symbolic link
// in another folder (as an application links it into its own folder), loaded
// with dlopen as an outside application does: it finds its libraries in the
// folder of its real file, and the token manager that it loads finds its
// plug-in and libraries there too.
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string RealPath(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : "";
}

// The real paths of the objects loaded in this process.
std::set<std::string> LoadedObjects()
{
    std::set<std::string> objects;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::set<std::string>*>(out)->insert(RealPath(info->dlpi_name));
            return 0;
        },
        &objects);
    return objects;
}

// A folder of its own holding a symbolic link to the provider.
class LinkedProvider {
public:
    LinkedProvider()
    {
        char folder[] = "/tmp/qxskf-link-XXXXXX";
        if (!mkdtemp(folder)) return;
        m_folder = folder;
        m_link = m_folder + "/libqxskf_NKLB.so";
        if (symlink(QX_LIB_DIR "/libqxskf_NKLB.so", m_link.c_str()) != 0) m_link.clear();
    }
    ~LinkedProvider()
    {
        if (!m_link.empty()) unlink(m_link.c_str());
        if (!m_folder.empty()) rmdir(m_folder.c_str());
    }
    const std::string& Link() const { return m_link; }

private:
    std::string m_folder;
    std::string m_link;
};

TEST(SkfLinkedProvider, LoadsItsLibrariesFromTheFolderOfItsRealFile)
{
    const std::string libDir = RealPath(QX_LIB_DIR);
    ASSERT_FALSE(libDir.empty());
    ASSERT_EQ(0u, LoadedObjects().count(libDir + "/libkeycore.so")) << "nothing loaded before";

    LinkedProvider linked;
    ASSERT_FALSE(linked.Link().empty());
    void* provider = dlopen(linked.Link().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, provider) << dlerror();
    EXPECT_NE(nullptr, dlsym(provider, "SKF_EnumDev"));

    // The provider's own (token manager, algorithm, auxiliary, logging), and
    // the token manager's (its plug-in, the device access library).
    const std::set<std::string> loaded = LoadedObjects();
    for (const char* library : {"libkeycore.so", "libqxalg.so", "libaux.so", "libqxlog.so",
                                "libkeymodel_sm2v1.so", "libqxkapi.so"})
        EXPECT_EQ(1u, loaded.count(libDir + "/" + library)) << library << " not loaded from " << libDir;
    dlclose(provider);
}

}  // namespace
