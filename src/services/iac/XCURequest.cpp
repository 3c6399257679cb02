/*
 * Draws the id at construction, so a request has one before sending.
 */
#include "services/iac/XCURequest.h"

#include "services/iac/XCUExtensions.h"

XCURequest::XCURequest() : requestID_(XCUExtensions::stringWithUUID()) {}
