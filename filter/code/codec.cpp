// The choice between a coding's engines.
#include "code/codec.h"

#include "basalt.h"

const Codec* ChooseCodec(const CodecChoice* choice) {
    BASALT_CHECK(choice);
    const Codec* whole = choice->wholeBody;
    if (choice->whole && whole != nullptr &&
        (whole->honours == nullptr || whole->honours(&choice->parameters))) {
        return whole;
    }
    return choice->streaming;
}
