/*
 * Builds indented JSON text by appending to one string as calls arrive. Keys, values and opening
 * brackets first pass through BeforeValue, which places commas and line breaks from a stack with
 * one flag per open level. Begin and End calls must pair up, and inside an object each value needs
 * a Key before it.
 */
#include "host/json_writer.h"

#include <cmath>
#include <cstdio>

namespace pxtool {

std::string JsonEscape(const std::string &s) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and get escaped by the test
    // against 0x20.
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char esc[8];
                std::snprintf(esc, sizeof esc, "\\u%04X", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

void JsonWriter::NewLine() {
    out_ += '\n';
    out_.append(2 * hasMembers_.size(), ' ');
}

void JsonWriter::BeforeValue() {
    // Key has already placed the comma and indent for this member, so its value stays on the same
    // line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMembers_.empty()) {
        if (hasMembers_.back()) out_ += ',';
        hasMembers_.back() = true;
        NewLine();
    }
}

void JsonWriter::Open(char c) {
    BeforeValue();
    out_ += c;
    hasMembers_.push_back(false);
}

void JsonWriter::Close(char c) {
    const bool had = hasMembers_.back();
    // Popped before NewLine so the bracket lines up with its opener's level; an empty container
    // stays on one line, as {} or [].
    hasMembers_.pop_back();
    if (had) NewLine();
    out_ += c;
    if (hasMembers_.empty()) out_ += '\n';
}

JsonWriter &JsonWriter::BeginObject() { Open('{'); return *this; }
JsonWriter &JsonWriter::EndObject() { Close('}'); return *this; }
JsonWriter &JsonWriter::BeginArray() { Open('['); return *this; }
JsonWriter &JsonWriter::EndArray() { Close(']'); return *this; }

JsonWriter &JsonWriter::Key(const std::string &name) {
    BeforeValue();
    out_ += JsonEscape(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter &JsonWriter::String(const std::string &value) {
    BeforeValue();
    out_ += JsonEscape(value);
    return *this;
}

JsonWriter &JsonWriter::Int(int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter &JsonWriter::Number(double value) {
    BeforeValue();
    if (!std::isfinite(value)) {
        out_ += "null";
        return *this;
    }
    char text[64];
    // Fifteen significant digits print 0.1 as 0.1; seventeen would give 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.15g", value);
    out_ += text;
    return *this;
}

JsonWriter &JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter &JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
    return *this;
}

}  // namespace pxtool
