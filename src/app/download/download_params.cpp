/*
 * Builds the JSON reader for download_file's params once, as function-local statics. url and
 * filename are required; the other three members take their default when absent from an object.
 */
#include "app/download/download_params.h"

#include "util/json/errors.h"

namespace vorn::download {

const json::RecordRead<DownloadFileParams>& download_file_params() {
    using R = DownloadFileParams;
    static const json::RecordReader<R> record(
        "DownloadFileParams", {
                                  json::required("url", &R::url, json::read_string),
                                  json::required("filename", &R::filename, json::read_string),
                                  json::with_default("language", &R::language, json::optional(json::read_string)),
                                  json::with_default("user_agent", &R::user_agent, json::optional(json::read_string)),
                                  json::with_default("page_url", &R::page_url, json::optional(json::read_string)),
                              });
    static const json::RecordRead<R> reader = [](const json::Value& value, json::Origin origin) -> json::Read<R> {
        // The optional members still take their place in the array form.
        if (value.is_array() && value.items.size() < 5)
            return Err{json::invalid_length(value.items.size(), record.length_expecting(), value.end, origin)};
        return record(value, origin);
    };
    return reader;
}

}
