# Containers, certificates and cryptographic functions of the SKF provider,
# compiled into libqxskf_NKLB (skf/CMakeLists.txt adds SKF_CRYPTO_SOURCES and
# SKF_CRYPTO_INCLUDE_DIR).
set(SKF_CRYPTO_INCLUDE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(SKF_CRYPTO_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AsymEntries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AsymOnKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BlockEngine.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CallerKeyOps.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CertificateDer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ContainerEntries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Containers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DigestMac.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FrameLink.cpp
    ${CMAKE_CURRENT_LIST_DIR}/KeyBlobs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SessionKeys.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SymmAlgorithms.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SymmEntries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SymmCipher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TokenLink.cpp
)
