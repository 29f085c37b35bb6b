#pragma once
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <string>

#include "util/result.h"

// Running scripts in a web view's main frame from a test, driving the main loop while waiting.
// A call that outlives its timeout is cancelled and its late answer lands nowhere harmful.
namespace vorn::test {

// JSON text of a value; undefined (which JSON lacks) reads "undefined".
std::string json_of(JSCValue* value);

// Evaluates `script`; its completion value as JSON text ("undefined" when it has none), or the
// exception or timeout as the error.
Result<std::string> eval_in(WebKitWebView* view, const std::string& script,
                            std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `body` as an async function body, with `string_args` as its named arguments; the
// resolved value as JSON text, or the rejection or timeout as the error.
Result<std::string> call_async_in(WebKitWebView* view, const std::string& body,
                                  const std::map<std::string, std::string>& string_args,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
Result<std::string> call_async_in(WebKitWebView* view, const std::string& body,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));

}
