// Reading an Instrument straight from JSON text (the instrument lookup's
// answer). Unlike decoding from a value tree, the text still shows keys that
// occur twice, and a known field named twice is an error. Members are taken
// in the order of the text and reading stops at the first error.

#include <cstdint>
#include <vector>

#include "model/records_detail.hpp"
#include "model/records_json.hpp"

namespace vossmark {

namespace {

// The deepest nesting of arrays and objects accepted (the outermost value is
// level 1). Copying or writing a value recurses once per level, so deeper
// input is refused before any of it is built.
constexpr int kMaxDepth = 512;

// Builds one JSON value from reader events; within objects the later of two
// equal keys is kept.
class ValueBuilder {
public:
    Json root;

    bool complete() const { return stack_.empty(); }
    void set_key(std::string key) { key_ = std::move(key); }
    void scalar(Json v) { place(std::move(v)); }
    void open(Json container) { stack_.push_back(place(std::move(container))); }
    void close() { stack_.pop_back(); }

private:
    // Containers still open; a pointer is pushed only for the innermost one,
    // so growing an array never moves a pointer that is still held.
    std::vector<Json*> stack_;
    std::string key_;

    Json* place(Json&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            auto& arr = top->get_ref<Json::array_t&>();
            arr.push_back(std::move(v));
            return &arr.back();
        }
        auto& slot = top->get_ref<Json::object_t&>()[key_];
        slot = std::move(v);
        return &slot;
    }
};

class InstrumentReader {
public:
    Instrument instrument;
    DecodeError error;
    bool decode_failed = false;
    bool parse_failed = false;
    bool root_is_object = false;
    ValueBuilder value;  // the current member's value, or the whole non-object root

    bool null() { return scalar(Json(nullptr)); }
    bool boolean(bool v) { return scalar(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(Json(v)); }
    bool string(Json::string_t& v) { return scalar(Json(std::move(v))); }
    bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        if (depth_ == 0) {
            root_is_object = true;
            depth_ = 1;
            return true;
        }
        ++depth_;
        value.open(Json::object());
        return true;
    }

    bool key(Json::string_t& k) {
        if (root_is_object && depth_ == 1) {
            const int index = instrument_field_index(k);
            if (index != 0 && (seen_ & (std::uint32_t{1} << index)) != 0) {
                error.message = "duplicate field `" + k + "`";
                decode_failed = true;
                return false;
            }
            member_key_ = std::move(k);
            return true;
        }
        value.set_key(std::move(k));
        return true;
    }

    bool end_object() {
        --depth_;
        if (root_is_object && depth_ == 0) return true;
        value.close();
        return member_done();
    }

    bool start_array(std::size_t) {
        if (!enter()) return false;
        ++depth_;
        value.open(Json::array());
        return true;
    }

    bool end_array() {
        --depth_;
        value.close();
        return member_done();
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error.message = ex.what();
        parse_failed = true;
        return false;
    }

private:
    int depth_ = 0;
    std::uint32_t seen_ = 0;
    std::string member_key_;

    bool enter() {
        if (depth_ < kMaxDepth) return true;
        error.message = "recursion limit exceeded";
        parse_failed = true;
        return false;
    }

    bool scalar(Json v) {
        value.scalar(std::move(v));
        return member_done();
    }

    // A member of the top-level object is complete once its value is.
    bool member_done() {
        if (!root_is_object || depth_ != 1 || !value.complete()) return true;
        const int index = instrument_field_index(member_key_);
        if (index != 0) {
            seen_ |= std::uint32_t{1} << index;
            if (!records_detail::decode_instrument_field(instrument, index, value.root, error)) {
                decode_failed = true;
                return false;
            }
        }
        value.root = Json();
        return true;
    }
};

}  // namespace

DecodeResult<Instrument> deserialize_instrument_text(std::string_view text) {
    InstrumentReader reader;
    bool ok = false;
    try {
        ok = Json::sax_parse(text, &reader);
    } catch (const std::exception& ex) {
        // The reader reports its errors through parse_error; anything else
        // thrown on the way is still this text's error.
        return unexpected(DecodeError{ex.what()});
    }
    if (!ok || reader.decode_failed || reader.parse_failed) {
        if (reader.error.message.empty()) reader.error.message = "invalid JSON text";
        return unexpected(std::move(reader.error));
    }
    if (reader.root_is_object) return std::move(reader.instrument);
    return deserialize_instrument(reader.value.root);
}

}  // namespace vossmark
