// Run functions of the commands that send a JSON body built from their
// options: posts create, posts update and media create-upload-url.
#pragma once

#include "base/result.h"
#include "cli/command.h"

namespace qf::cmd {

// POST /v1/posts. caption and social_accounts are always sent; the other
// keys only when their option carries something.
Status runPostsCreate(cli::Context& ctx);

// PATCH /v1/posts/:id. Exactly the keys whose options were given; with none
// the body is "{}".
Status runPostsUpdate(cli::Context& ctx);

// POST /v1/media/create-upload-url with name, mime_type and size_bytes.
Status runMediaCreateUploadURL(cli::Context& ctx);

}  // namespace qf::cmd
