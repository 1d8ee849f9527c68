// The binding's function types are the libraries' own prototypes: a
// signature that drifts on either side stops this file from compiling.
#include <gtest/gtest.h>

#include <type_traits>

#define QX_BINDING_TYPES_ONLY
#include "QXLog.h"
#include "qx_binding.h"
#include "qxkapi.h"
#include "qxuiapi.h"

// Each list calls the macro once per function name. The name is pasted into FN_name and compared
// with the prototype from the library's header; decltype does not evaluate it, so nothing is
// called.
#define KEYCORE_SAME_SIGNATURE(name) \
    static_assert(std::is_same<decltype(::name), FN_##name>::value, #name " differs from its library");
QXKAPI_FUNCTION_LIST(KEYCORE_SAME_SIGNATURE)
QXLOG_FUNCTION_LIST(KEYCORE_SAME_SIGNATURE)
QXUI_FUNCTION_LIST(KEYCORE_SAME_SIGNATURE)

TEST(KeyCoreBinding, NameListsHaveTheirCounts)
{
    int kapi = 0, log = 0, ui = 0, alg = 0, aux = 0;
// A lambda called on the spot, so each list entry becomes one complete statement that adds one to
// its counter.
#define KEYCORE_COUNT(counter) [&] { ++counter; }();
// A list hands its macro nothing but the name, so each list needs a wrapper that fixes the
// counter.
#define KEYCORE_COUNT_KAPI(name) KEYCORE_COUNT(kapi)
#define KEYCORE_COUNT_LOG(name) KEYCORE_COUNT(log)
#define KEYCORE_COUNT_UI(name) KEYCORE_COUNT(ui)
#define KEYCORE_COUNT_ALG(name) KEYCORE_COUNT(alg)
#define KEYCORE_COUNT_AUX(name) KEYCORE_COUNT(aux)
    QXKAPI_FUNCTION_LIST(KEYCORE_COUNT_KAPI)
    QXLOG_FUNCTION_LIST(KEYCORE_COUNT_LOG)
    QXUI_FUNCTION_LIST(KEYCORE_COUNT_UI)
    QXALG_FUNCTION_LIST(KEYCORE_COUNT_ALG)
    AUX_FUNCTION_LIST(KEYCORE_COUNT_AUX)
    EXPECT_EQ(kapi, QXKAPI_FUNCTION_COUNT);
    EXPECT_EQ(log, QXLOG_FUNCTION_COUNT);
    EXPECT_EQ(ui, QXUI_FUNCTION_COUNT);
    EXPECT_EQ(alg, QXALG_FUNCTION_COUNT);
    EXPECT_EQ(aux, AUX_FUNCTION_COUNT);
}
