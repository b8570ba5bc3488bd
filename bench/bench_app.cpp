// The string cipher runs for every query address and login; pinyin initials for every name in
// a searchable list.
#include "app/cipher.h"
#include "app/gbk.h"
#include "app/pinyin.h"

#include <benchmark/benchmark.h>

static void BM_EncryptHexUserName(benchmark::State &state)
{
    const Cipher cipher;
    const QString user = QStringLiteral("调度员admin01");
    for (auto _ : state)
        benchmark::DoNotOptimize(cipher.EncryptHex(user));
}
BENCHMARK(BM_EncryptHexUserName);

static void BM_PinyinInitialsCompanyName(benchmark::State &state)
{
    const QString name = QStringLiteral("郑州市公共交通总公司第三分公司");
    for (auto _ : state)
        benchmark::DoNotOptimize(PinyinInitials(name));
}
BENCHMARK(BM_PinyinInitialsCompanyName);

BENCHMARK_MAIN();
