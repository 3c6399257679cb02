#pragma once
// What every request serializer offers: a request and its parameters in, a
// new request out. The request handed in is never changed.
//
// Parameters are a plat::Value; null means none. A serializer that cannot
// encode the parameters fills *error (when given) and returns the request
// without the body it could not make.

#include "foundation/Error.h"
#include "foundation/Value.h"
#include "net/URLRequest.h"

class NKURLRequestSerialization {
 public:
  virtual ~NKURLRequestSerialization() = default;
  virtual plat::URLRequest requestBySerializingRequest(const plat::URLRequest& request, const plat::Value& parameters,
                                                       plat::Error* error) = 0;
};
