// SPDX-License-Identifier: Apache-2.0
#pragma once
// Just enough JSON for qzline: the box's state reply read, event lines written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qzline::json {

class Value final {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type() const { return type_; }
    bool isNull() const { return type_ == Type::Null; }
    // Each answers false, 0, "" or an empty size for a value of another type.
    bool boolean() const { return type_ == Type::Bool && bool_; }
    double number() const { return type_ == Type::Number ? number_ : 0; }
    const std::string& string() const { return string_; }
    std::size_t size() const { return items_.size(); }
    // A missing member or item reads as null, so that a path can be followed
    // through anything.
    const Value& operator[](std::string_view key) const;
    const Value& operator[](std::size_t index) const;

private:
    friend class Parser;
    Type type_ = Type::Null;
    bool bool_ = false;
    double number_ = 0;
    std::string string_;
    std::vector<std::string> keys_;  // Object: beside items_
    std::vector<Value> items_;
};

// Nothing when text is not one whole JSON value.
std::optional<Value> parse(std::string_view text);

// text as a JSON string literal, quotes included.
std::string quote(std::string_view text);

}  // namespace qzline::json
