// Content negotiation: which of the codings the server offers a client accepts best.
//
// The offer is the Codings keyword: codings in the server's order of preference. It is kept as one
// 32-bit value, so a reload replaces it at once for the request threads reading it without a
// lock: position i in bits 4i to 4i+3 holds the coding's index (code/encoder.h) plus one, and a
// zero ends the list. The value 0 stands for the default offer, "br, zstd, gzip, deflate".
#pragma once

#include <cstdint>

// The default offer, as the Codings keyword would write it.
extern const char* const kDefaultCodings;

// The offer a Codings value names: its codings by name (case ignored, separated by commas or
// blanks), each once, in its order; unknown names are skipped. 0 (the default) when it names none.
int32_t ParseCodingOffer(const char* text);

// The codings of an offer in its order (the default's for 0); returns how many, at most max.
int CodingsOffered(int32_t offer, int32_t* codings, int max);

// Reads an Accept-Encoding value (RFC 9110, section 12.5.3) and returns the index of the coding to
// send, or that of "none". Each member is a coding, "*" or "identity" with an optional weight; a
// malformed weight counts as 0. A coding takes the weight it is listed with (a coding listed with 0
// anywhere is refused), else the weight of "*"; one with a weight above 0 is acceptable. The
// acceptable coding of the highest weight wins, and among equal weights the one first in the
// offer. "identity" changes nothing: sending the response uncoded is always possible, and when
// identity is refused and no coding is acceptable, it is still what is sent.
int32_t ChooseCoding(const char* acceptEncoding, int32_t offer);
