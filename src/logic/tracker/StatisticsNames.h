/*
 * Gives the event and parameter names as string literals, so writer and reader share one spelling
 * and a mistyped constant fails to compile. Events and parameters sit in separate namespaces, and
 * kFixed gathers the parameters that open an event in their written order; the others are used
 * singly by the events they belong to. The constants are inline, so many source files can include
 * them without duplicate definitions. They are plain pointers: == between two const char* compares
 * addresses, so compare the text through std::string or strcmp. Changing a literal changes the
 * written data, while renaming a constant touches only the code.
 */
#pragma once

// The names of the statistics events and of their parameters, as the tracker
// writes them; readers of its packages (the demo service, the tests) take
// them from here too.

#include <array>

namespace Korvel {

namespace StatisticsEvent {

// The configuration and the page images.
inline constexpr const char* kConfigDownloadStarted = "CONFIG_DOWNLOAD_STARTED";
inline constexpr const char* kConfigDownloadCompleted = "CONFIG_DOWNLOAD_COMPLETED";
inline constexpr const char* kConfigDownloadFailed = "CONFIG_DOWNLOAD_FAILED";
inline constexpr const char* kImageDownloadStarted = "IMAGE_DOWNLOAD_STARTED";
inline constexpr const char* kImageDownloadCompleted = "IMAGE_DOWNLOAD_COMPLETED";
inline constexpr const char* kImageDownloadFailed = "IMAGE_DOWNLOAD_FAILED";

// The bundle and the user's answers in the window.
inline constexpr const char* kBundleInstallStarted = "BUNDLE_INSTALL_STARTED";
inline constexpr const char* kBundleInstallRepeatedDetected = "BUNDLE_INSTALL_REPEATED_DETECTED";
inline constexpr const char* kBundleInstallFinished = "BUNDLE_INSTALL_FINISHED";
inline constexpr const char* kBundleInstallCancelled = "BUNDLE_INSTALL_CANCELLED";
inline constexpr const char* kBundleEulaRequested = "BUNDLE_EULA_REQUESTED";
inline constexpr const char* kBundleEulaShown = "BUNDLE_EULA_SHOWN";
inline constexpr const char* kBundleEulaHidden = "BUNDLE_EULA_HIDDEN";
inline constexpr const char* kBundleEulaAccepted = "BUNDLE_EULA_ACCEPTED";
inline constexpr const char* kNoConnectionPopupShown = "NO_CONNECTION_POPUP_SHOWN";
inline constexpr const char* kNotEnoughDiskSpace = "NOT_ENOUGH_DISK_SPACE";
// The literal carries a WI_ prefix that the constant's name lacks, so a search for NEW_SELVID as a
// whole word does not find it.
inline constexpr const char* kNewSelvid = "WI_NEW_SELVID";

// Downloads.
inline constexpr const char* kBundleDownloadStarted = "BUNDLE_DOWNLOAD_STARTED";
inline constexpr const char* kBundleDownloadFinished = "BUNDLE_DOWNLOAD_FINISHED";
// Failure endings differ by group: bundle and product downloads end in ERROR, while configuration,
// images and product installs end in FAILED. Filtering on one ending therefore skips part of the
// failures.
inline constexpr const char* kBundleDownloadError = "BUNDLE_DOWNLOAD_ERROR";
inline constexpr const char* kProductDownloadStarted = "PRODUCT_DOWNLOAD_STARTED";
inline constexpr const char* kProductDownloadFinished = "PRODUCT_DOWNLOAD_FINISHED";
inline constexpr const char* kProductDownloadError = "PRODUCT_DOWNLOAD_ERROR";

// Installations and starts of the products.
inline constexpr const char* kProductArchChanged = "PRODUCT_ARCH_CHANGED";
inline constexpr const char* kProductInstallStarted = "PRODUCT_INSTALL_STARTED";
inline constexpr const char* kProductInstallFinished = "PRODUCT_INSTALL_FINISHED";
inline constexpr const char* kProductInstallFailed = "PRODUCT_INSTALL_FAILED";
inline constexpr const char* kProductStarting = "PRODUCT_STARTING";
inline constexpr const char* kProductStartSucceeded = "PRODUCT_START_SUCCEEDED";

} // namespace StatisticsEvent

namespace StatisticsParameter {

// ---- carried by every event ----
inline constexpr const char* kBuildName = "BUILD_NAME";
inline constexpr const char* kBundleId = "BUNDLE_ID";
inline constexpr const char* kModuleName = "MODULE_NAME";
// This name is also the tail of PRODUCT_VERSION, OS_VERSION and BUNDLE_VERSION, so a reader has to
// match the whole name; a substring search for VERSION may stop at one of those.
inline constexpr const char* kVersion = "VERSION";
inline constexpr const char* kProductVersion = "PRODUCT_VERSION";
inline constexpr const char* kDateTime = "DATE_TIME";
inline constexpr const char* kHuid = "HUID";
inline constexpr const char* kSelvid = "SELVID";
inline constexpr const char* kLanguage = "LANGUAGE";
inline constexpr const char* kOsBits = "OS_BITS";
inline constexpr const char* kOsEdition = "OS_EDITION";
inline constexpr const char* kOsName = "OS_NAME";
inline constexpr const char* kOsVersion = "OS_VERSION";
inline constexpr const char* kSid = "SID";
inline constexpr const char* kUniqueId = "UNIQUE_ID";
// Together with kPreviousUniqueId this takes indexes 15 and 16 of kFixed, right after the event's
// own kUniqueId at 14.
inline constexpr const char* kPreviousEvent = "PREVIOUS_EVENT";
inline constexpr const char* kPreviousUniqueId = "PREVIOUS_UNIQUE_ID";
inline constexpr const char* kBundleName = "BUNDLE_NAME";
// Index 18, the end of kFixed. Declaring another constant here does not make it fixed: it also
// needs an entry in the array and a larger count. With 20 as the count and still 19 entries, the
// last element would be a null pointer; with 20 entries and a count of 19, the code would not
// compile.
inline constexpr const char* kBundleVersion = "BUNDLE_VERSION";

// Every event starts with these, in this order; the event's own follow.
inline constexpr std::array<const char*, 19> kFixed = {
    kBuildName, kBundleId,      kModuleName,       kVersion,    kProductVersion, kDateTime,  kHuid,
    kSelvid,    kLanguage,      kOsBits,           kOsEdition,  kOsName,         kOsVersion, kSid,
    kUniqueId,  kPreviousEvent, kPreviousUniqueId, kBundleName, kBundleVersion};

// ---- an event's own, after the fixed ones ----
inline constexpr const char* kProductName = "PRODUCT_NAME";
inline constexpr const char* kTotalSize = "TOTAL_SIZE";
inline constexpr const char* kDownloadedSize = "DOWNLOADED_SIZE";
// Separate from kDownloadErrorCount and kInstallErrorCount, whose literals both end in this one.
inline constexpr const char* kErrorCount = "ERROR_COUNT";
inline constexpr const char* kTimeElapsed = "TIME_ELAPSED";
inline constexpr const char* kAverageSpeed = "AVERAGE_SPEED";
inline constexpr const char* kCurlError = "CURL_ERROR";
inline constexpr const char* kDownloadErrorCount = "DOWNLOAD_ERROR_COUNT";
inline constexpr const char* kInstallErrorCount = "INSTALL_ERROR_COUNT";
inline constexpr const char* kExitState = "EXIT_STATE";
inline constexpr const char* kPreferredBrowser = "PREFERRED_BROWSER";
inline constexpr const char* kInitializationTime = "INITIALIZATION_TIME";
// This name and kAvailableBytes state their unit, which kTotalSize and kDownloadedSize do not.
inline constexpr const char* kRequiredBytes = "REQUIRED_BYTES";
inline constexpr const char* kAvailableBytes = "AVAILABLE_BYTES";
inline constexpr const char* kImageType = "IMAGE_TYPE";
inline constexpr const char* kResult = "RESULT";
inline constexpr const char* kAcceptanceResult = "ACCEPTANCE_RESULT";
// WI_NEW_SELVID: each source's id, then the merge's outcome.
inline constexpr const char* kRegUserSelvid = "REG_USER_SELVID";
inline constexpr const char* kRegProductSelvid = "REG_PRODUCT_SELVID";
inline constexpr const char* kFileSelvid = "FILE_SELVID";
inline constexpr const char* kApiSelvid = "API_SELVID";
// Holds the outcome, not an id, although SELVID is part of its literal; code that picks out ids by
// that word has to leave it aside.
inline constexpr const char* kMergeSelvidResult = "MERGE_SELVID_RESULT";

} // namespace StatisticsParameter
} // namespace Korvel
