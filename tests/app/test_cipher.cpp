#include "app/cipher.h"
#include "app/configstore.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

namespace {

// Known answers from an independent DES implementation:
//   printf 'TEXT' | openssl enc -des-ecb -provider legacy -provider default \
//       -K 7064687761716500 -nopad | xxd -p
// with TEXT zero-padded to whole blocks by hand (key "pdhwaqe" plus one zero byte).
struct KnownAnswer
{
    const char *text;  // UTF-8
    const char *hex;
};

const KnownAnswer kKnownAnswers[] = {
    {"a", "e6723ff8a1a84d86"},
    {"admin", "8e9eee3ca1cd594d"},
    {"12345678", "8463e4112b11b436"},
    {"123456789", "8463e4112b11b436a0a7510d01dbd040"},
    {"郑州公交", "bffca4719e89a181"}, // GBK d6a3d6ddb9abbdbb
    {"", ""},
};

TEST(Cipher, KnownAnswersFromOpenssl)
{
    const Cipher cipher;
    for (const KnownAnswer &k : kKnownAnswers) {
        const QString text = QString::fromUtf8(k.text);
        SCOPED_TRACE(k.text);
        ASSERT_TRUE(cipher.EncryptHex(text).has_value());
        EXPECT_EQ(*cipher.EncryptHex(text), QLatin1String(k.hex));
        EXPECT_EQ(cipher.DecryptHex(QLatin1String(k.hex)), text);
        EXPECT_EQ(cipher.DecryptHex(QString::fromLatin1(k.hex).toUpper()), text);
    }
}

TEST(Cipher, LengthsAreWholeBlocks)
{
    const Cipher cipher;
    EXPECT_EQ(cipher.EncryptHex(QStringLiteral("abcdefgh"))->size(), 16);
    EXPECT_EQ(cipher.EncryptHex(QStringLiteral("abcdefghi"))->size(), 32);
    EXPECT_EQ(cipher.EncryptHex(QStringLiteral("京"))->size(), 16); // 2 GBK bytes
}

TEST(Cipher, TrailingZeroIsRefused)
{
    const Cipher cipher;
    EXPECT_FALSE(cipher.EncryptHex(QStringLiteral("abc") + QChar(0)).has_value());
    EXPECT_FALSE(cipher.encryptBytes(QByteArray("x\0", 2)).has_value());
    // A zero byte inside the text is fine.
    const QString inner = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    ASSERT_TRUE(cipher.EncryptHex(inner).has_value());
    EXPECT_EQ(cipher.DecryptHex(*cipher.EncryptHex(inner)), inner);
}

TEST(Cipher, RoundTrips)
{
    const Cipher cipher;
    const QStringList texts{QStringLiteral("u"), QStringLiteral("豫A12345"),
                            QStringLiteral("超速报警,手动报警,断电报警"),
                            QStringLiteral("name=value with blanks  "), QString(200, QLatin1Char('z'))};
    for (const QString &t : texts)
        EXPECT_EQ(cipher.DecryptHex(*cipher.EncryptHex(t)), t) << t.toStdString();
}

TEST(Cipher, DecryptNeverFailsOnJunk)
{
    const Cipher cipher;
    // Odd length: the last character is ignored; a short last block is dropped.
    EXPECT_EQ(cipher.DecryptHex(QStringLiteral("e6723ff8a1a84d86f")), QStringLiteral("a"));
    EXPECT_EQ(cipher.DecryptHex(QStringLiteral("e6723ff8a1a84d8612")), QStringLiteral("a"));
    EXPECT_EQ(cipher.DecryptHex(QString()), QString());
    // Characters that are no digit count as nothing inside their pair.
    EXPECT_EQ(HexPairsToBytes(QStringLiteral("g1zz1g")), QByteArray("\x01\x00\x01", 3));
    (void)cipher.DecryptHex(QStringLiteral("not a cipher text at all, 不是"));
}

TEST(Cipher, KeyComesFromTheConfiguration)
{
    TestFolder dir;
    ConfigStore config(dir.path(QStringLiteral("config.properties")));
    EXPECT_EQ(*Cipher::fromConfig(config).EncryptHex(QStringLiteral("a")), QLatin1String("e6723ff8a1a84d86"));
    config.WriteConfig(QStringLiteral("cipherkey"), QStringLiteral("otherkey"));
    const Cipher other = Cipher::fromConfig(config);
    EXPECT_NE(*other.EncryptHex(QStringLiteral("a")), QLatin1String("e6723ff8a1a84d86"));
    EXPECT_EQ(other.DecryptHex(*other.EncryptHex(QStringLiteral("a"))), QStringLiteral("a"));
    // Only the first 8 bytes of a key count; a short key is completed with zero bytes.
    EXPECT_EQ(Cipher::desKey(QStringLiteral("pdhwaqe")), QByteArray("pdhwaqe\0", 8));
    EXPECT_EQ(Cipher::desKey(QStringLiteral("0123456789")), QByteArray("01234567"));
}

} // namespace
