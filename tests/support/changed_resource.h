// A host registry in which one file reads differently after its first
// read, as a file the host changes while an operation runs.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "core/resource/resource_port.h"

namespace quelt::testing {

class ChangedAfterFirstRead final : public ResourceProvider {
 public:
  // `name` is the file's name, without its folder.
  ChangedAfterFirstRead(std::shared_ptr<ResourceProvider> inner, std::string name)
      : inner_(std::move(inner)), name_(std::move(name)) {}
  std::expected<ResourceResponse, ResourceFailure> handle(const ResourceRequest& request) override {
    auto response = inner_->handle(request);
    if (response && response->content != nullptr &&
        (request.path == name_ || request.path.ends_with("/" + name_)) && ++reads_ > 1) {
      response->content = std::make_shared<const std::string>(*response->content + "\n");
    }
    return response;
  }

 private:
  std::shared_ptr<ResourceProvider> inner_;
  std::string name_;
  int reads_ = 0;
};

}  // namespace quelt::testing
