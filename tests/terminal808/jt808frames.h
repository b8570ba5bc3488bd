#pragma once
// Frames written out byte by byte, as terminals and fleetd put them on the wire, with what each
// byte means beside it. Shared by the frame, location and message tests.
#include "jt808testutil.h"

namespace Jt808Test {

// A 2013 location report from terminal 013912345678, flow number 7.
inline QByteArray location2013Frame()
{
    return hexBytes("7e"
                    " 02 00" // message id 0x0200 location report
                    " 00 3b" // attributes: body of 59 bytes, no encryption, no sub-packages, no version flag
                    " 01 39 12 34 56 78" // phone 013912345678
                    " 00 07"             // flow number 7
                    " 00 00 00 02"       // alarm: bit 1 overspeed
                    " 00 0c 00 03"       // status: ACC on, positioned, GPS and BeiDou used
                    " 01 d2 a1 f2"       // latitude 30581234 -> 30.581234 N
                    " 06 cf a4 02"       // longitude 114271234 -> 114.271234 E
                    " 00 23"             // altitude 35 m
                    " 02 71"             // speed 625 -> 62.5 km/h
                    " 00 5a"             // direction 90 (east)
                    " 24 03 15 08 30 45" // 2024-03-15 08:30:45 Beijing time = 00:30:45 UTC
                    " 01 04 00 00 30 39" // mileage 12345 -> 1234.5 km
                    " 02 02 01 f4"       // fuel 500 -> 50.0 L
                    " 03 02 02 6c"       // tachograph speed 620 -> 62.0 km/h
                    " 25 04 00 00 00 11" // extended status: low beam, brake
                    " 30 01 1f"          // signal strength 31
                    " 31 01 0c"          // 12 satellites
                    " e1 03 aa bb cc"    // a vendor item the codec does not know, kept as it came
                    " 22"                // check code: XOR of the 71 bytes of head and body
                    " 7e");
}

// A 2019 registration from terminal 00000000013912345678, flow number 1.
inline QByteArray registration2019Frame()
{
    return hexBytes("7e"
                    " 01 00"                            // message id 0x0100 registration
                    " 40 54"                            // attributes: version flag (bit 14), body of 84 bytes
                    " 01"                               // protocol version 1
                    " 00 00 00 00 01 39 12 34 56 78"    // phone, 20 digits
                    " 00 01"                            // flow number 1
                    " 00 2c"                            // province 44 (Guangdong)
                    " 01 30"                            // city 304
                    " 34 34 30 33 30 30 31 32 33 34 35" // manufacturer "44030012345" (11 bytes)
                    " 5a 4b 2d 54 38 30 38"             // model "ZK-T808" ...
                    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" // ... to 30
                    " 54 30 30 30 31 32 33" // terminal id "T000123" ...
                    " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00" // ... to 30
                    " 01"                      // plate colour 1 (blue)
                    " d4 c1 42 31 32 33 34 35" // plate "粤B12345" in GBK
                    " 61"                      // check code
                    " 7e");
}

// A 2013 terminal general reply whose head and body hold both 0x7e and 0x7d.
inline QByteArray escapedReplyFrame()
{
    return hexBytes("7e"
                    " 00 01"             // message id 0x0001 terminal general reply
                    " 00 05"             // body of 5 bytes
                    " 01 39 12 34 56 78" // phone 013912345678
                    " 00 7d 01"          // flow number 0x007d: 0x7d sent as 7d 01
                    " 7d 01 7d 02"       // reply flow number 0x7d7e: 7d 01, then 0x7e as 7d 02
                    " 81 03"             // reply to 0x8103 (set parameters)
                    " 00"                // result 0, success
                    " c8"                // check code of the unescaped bytes
                    " 7e");
}

// The same frame with the escapes undone and without flags and check code.
inline QByteArray escapedReplyContent()
{
    return hexBytes("00 01 00 05 01 39 12 34 56 78 00 7d 7d 7e 81 03 00");
}

} // namespace Jt808Test
