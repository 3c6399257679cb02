/*
 * Carries an application's identifier and version as two strings fixed at construction; the
 * accessors return references into the object, so a caller must copy whatever should outlive it.
 */
#pragma once
// The application section of a crash report.

#include <string>

class ZephraRPCrashReportApplicationInfo {
 public:
  ZephraRPCrashReportApplicationInfo(std::string applicationIdentifier, std::string applicationVersion)
      : applicationIdentifier_(std::move(applicationIdentifier)), applicationVersion_(std::move(applicationVersion)) {}

  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::string& applicationVersion() const { return applicationVersion_; }

 private:
  std::string applicationIdentifier_;
  std::string applicationVersion_;
};
