// DecryptHex on any text (odd lengths, letters that are no hexadecimal digits, zero bytes),
// and the round trip: a text the cipher writes, it reads back.
#include "app/cipher.h"
#include "app/gbk.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Cipher cipher;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    cipher.DecryptHex(QString::fromLatin1(bytes));
    cipher.decryptBytes(bytes);
    // The input as a text the console could hold (GBK that converts both ways, no NUL).
    const QString text = Gbk::decode(bytes);
    if (text.contains(QChar(0)) || Gbk::decode(Gbk::encode(text)) != text || Gbk::encode(text) != bytes)
        return 0;
    if (const auto hex = cipher.EncryptHex(text); hex && cipher.DecryptHex(*hex) != text)
        std::abort();
    return 0;
}
