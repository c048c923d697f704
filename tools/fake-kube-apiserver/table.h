// The Table form (meta.k8s.io Table) that kubectl get asks for, with the columns a
// real server shows for each kind: pods (READY, STATUS, RESTARTS, AGE; IP and NODE
// when wide), jobs (STATUS, COMPLETIONS, DURATION, AGE; CONTAINERS, IMAGES, SELECTOR),
// secrets (TYPE, DATA), configmaps (DATA), namespaces (STATUS), definitions
// (CREATED AT), custom resources (their additionalPrinterColumns with simple paths,
// then AGE).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "fake-kube-apiserver/registry.h"

namespace fakekube {

// "v1" or "v1beta1" when an Accept header asks for the Table form (as=Table;
// g=meta.k8s.io), otherwise empty.
std::string TableVersion(const std::string& accept);

// A Table of `objects` (full objects). `include_object` is the request's
// includeObject: "None", "Object", or "" / "PartialObjectMetadata". `columns` are the
// additionalPrinterColumns of a custom resource's definition (may be null).
nlohmann::json MakeTable(const ResourceType& t, const std::string& table_version, const nlohmann::json& objects,
                         const std::string& include_object, const std::string& resource_version,
                         const nlohmann::json& columns);

// "5s", "2m3s", "3h", "4d5h" and so on, as kubectl shows ages.
std::string HumanDuration(std::chrono::seconds d);

}  // namespace fakekube
