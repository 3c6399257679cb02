#pragma once
// The base URL of the two HTTP managers, and relative URL strings read
// against it.

#include <optional>
#include <string>

// A base URL with a path gets a trailing "/", so that relative paths
// resolve beneath it ("http://h/api" -> "http://h/api/"); one without a
// path, or already ending in "/", stays as it is.
std::optional<std::string> NKNormalizedBaseURL(std::optional<std::string> baseURL);
// The URL string resolved against the base URL (unchanged without one, or
// when it cannot be resolved). "users" goes beneath the base path, "/users"
// replaces it, a URL with its own scheme ignores the base.
std::string NKAbsoluteURLString(const std::optional<std::string>& baseURL, const std::string& URLString);
