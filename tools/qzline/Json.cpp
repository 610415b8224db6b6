// SPDX-License-Identifier: Apache-2.0
#include "Json.h"

#include "JsonText.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace qzline::json {

namespace {
// Turns JSON text into a tree of Value nodes that callers follow by key or index. parse() runs a
// recursive-descent Parser whose one cursor, i_, only moves forward: value() picks a branch by the
// next character and calls itself for nested items. Any failure is thrown from where it is found
// and becomes an empty optional in parse(). Lookups that find nothing share kNull, so they can
// return a reference and be chained.
const Value kNull;
// The outermost value has depth 0, so 65 arrays nested in one another are read and a 66th is
// refused. The limit bounds the recursion of value(), which would otherwise use up the stack on a
// long run of brackets.
constexpr int kMaxDepth = 64;
}  // namespace

// Only an Object has keys, so the loop runs zero times on other types and they read as null. Of
// duplicate keys the first one wins. The reference is into this Value and lasts no longer than it
// does.
const Value& Value::operator[](std::string_view key) const {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) return items_[i];
    }
    return kNull;
}

// The type is tested as well because an Object fills items_ too, and its members are not to be
// reached by position.
const Value& Value::operator[](std::size_t index) const {
    return type_ == Type::Array && index < items_.size() ? items_[index] : kNull;
}

class Parser final {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Value whole() {
        Value v = value(0);
        space();
        // Only white space may follow the value: for "true x" the cursor stops at 5 of 6 and the
        // text is refused.
        if (i_ != s_.size()) fail();
        return v;
    }

private:
    [[noreturn]] static void fail() { throw std::invalid_argument("json"); }

    void space() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
    }
    // Skips white space even when it then answers false, so a caller may try one character after
    // another.
    bool take(char c) {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w) {
        if (s_.substr(i_, w.size()) != w) return false;
        i_ += w.size();
        return true;
    }

    Value value(int depth) {
        if (depth > kMaxDepth) fail();
        space();
        if (i_ >= s_.size()) fail();
        Value v;
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.type_ = Value::Type::Object;
            // The empty object is settled here because the loop below demands a member each time
            // round, which is also what refuses a trailing comma.
            if (take('}')) return v;
            do {
                space();
                v.keys_.push_back(string());
                if (!take(':')) fail();
                // keys_ and items_ grow by one each per member, so that keys_[i] names items_[i].
                v.items_.push_back(value(depth + 1));
            } while (take(','));
            if (!take('}')) fail();
        } else if (c == '[') {
            ++i_;
            v.type_ = Value::Type::Array;
            if (take(']')) return v;
            do {
                v.items_.push_back(value(depth + 1));
            } while (take(','));
            if (!take(']')) fail();
        } else if (c == '"') {
            v.type_ = Value::Type::String;
            v.string_ = string();
        } else if (word("true")) {
            v.type_ = Value::Type::Bool;
            v.bool_ = true;
        } else if (word("false")) {
            // bool_ starts out false, and a fresh Value is already Null, so the null branch has
            // nothing to set.
            v.type_ = Value::Type::Bool;
        } else if (word("null")) {
        } else {
            // strtod needs a terminated string, which a string_view does not promise; the short
            // copy gives it one without copying all the text that is left.
            const std::string rest(s_.substr(i_, 40));
            char* end = nullptr;
            v.number_ = std::strtod(rest.c_str(), &end);
            if (end == rest.c_str()) fail();
            v.type_ = Value::Type::Number;
            i_ += static_cast<std::size_t>(end - rest.c_str());
        }
        return v;
    }

    // Expects the cursor on the opening quote, without skipping spaces, and leaves it just past
    // the closing one.
    std::string string() {
        if (i_ >= s_.size() || s_[i_] != '"') fail();
        ++i_;
        std::string out;
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (i_ >= s_.size()) fail();
            c = s_[i_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (i_ + 4 > s_.size()) fail();
                    unsigned cp = static_cast<unsigned>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16));
                    i_ += 4;
                    if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(i_, 2) == "\\u" && i_ + 6 <= s_.size()) {
                        const unsigned low =
                            static_cast<unsigned>(std::stoul(std::string(s_.substr(i_ + 2, 4)), nullptr, 16));
                        i_ += 6;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    // From here cp is written as UTF-8 in one to four bytes: 0xE9 takes the second
                    // branch and becomes C3 A9.
                    if (cp < 0x80) {
                        out += static_cast<char>(cp);
                    } else if (cp < 0x800) {
                        out += static_cast<char>(0xC0 | (cp >> 6));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else if (cp < 0x10000) {
                        out += static_cast<char>(0xE0 | (cp >> 12));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    } else {
                        out += static_cast<char>(0xF0 | (cp >> 18));
                        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (cp & 0x3F));
                    }
                    break;
                }
                default: out += c; break;  // \" \\ \/
            }
        }
        // The loop ends at a quote or at the end of the text, and only the quote closes a string.
        if (i_ >= s_.size()) fail();
        ++i_;
        return out;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

std::optional<Value> parse(std::string_view text) {
    try {
        return Parser(text).whole();
    } catch (const std::exception&) {  // invalid_argument, and stoul's
        return std::nullopt;
    }
}

std::string quote(std::string_view text) { return qzbox::jsonQuote(text); }

}  // namespace qzline::json
