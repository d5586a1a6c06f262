// A small JSON writer for `pxtiff info --json`: objects, arrays, strings
// (escaped, UTF-8 passed through, other bytes below 0x20 as \u00XX), numbers
// and literals, indented two spaces per level.
#ifndef PXTIFF_HOST_JSON_WRITER_H
#define PXTIFF_HOST_JSON_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

namespace pxtool {

class JsonWriter {
public:
    JsonWriter &BeginObject();
    JsonWriter &EndObject();
    JsonWriter &BeginArray();
    JsonWriter &EndArray();
    // The name of the next member of the object being written.
    JsonWriter &Key(const std::string &name);
    JsonWriter &String(const std::string &value);
    JsonWriter &Int(int64_t value);
    JsonWriter &Number(double value);  // not finite: null
    JsonWriter &Bool(bool value);
    JsonWriter &Null();
    const std::string &text() const { return out_; }
    // The text written so far, which the writer forgets (to write a long
    // document out piece by piece).
    std::string Take() {
        std::string t;
        t.swap(out_);
        return t;
    }

private:
    void BeforeValue();
    void Open(char c);
    void Close(char c);
    void NewLine();
    std::string out_;
    std::vector<bool> hasMembers_;  // per open level
    bool afterKey_ = false;
};

std::string JsonEscape(const std::string &s);

}  // namespace pxtool

#endif
