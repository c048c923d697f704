// The protobuf form of request bodies ("application/vnd.kubernetes.protobuf"), which
// typed clients (kubectl create secret/configmap/job/namespace among them) send for
// built-in kinds: the "k8s\0" envelope around a runtime.Unknown that carries the
// type and the object's own message. Decoded into the JSON form the rest of the
// server works with, for the kinds this server keeps: Namespace, Secret, ConfigMap,
// Pod and Job, with the fields of their specs that this server knows. A field it does
// not know is refused by name rather than dropped, so nothing a client sent is lost
// silently; such a client can send JSON instead.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fakekube {

// The object (with apiVersion and kind) or why it cannot be read.
base::Result<nlohmann::json> DecodeProtobufObject(const std::string& body);

}  // namespace fakekube
