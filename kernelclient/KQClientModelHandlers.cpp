#include "KQClientModelHandlers.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "KQClientModelGlue.h"
#include "wire/KQMessageHeader.h"

namespace kqclient {

namespace glue {

namespace {

std::unique_ptr<kqmodel::KQKernelModel>& ModelSlot() {
    static std::unique_ptr<kqmodel::KQKernelModel> model;
    return model;
}

std::shared_ptr<kqmodel::ShapeKernel>& ShapesSlot() {
    static std::shared_ptr<kqmodel::ShapeKernel> shapes;
    return shapes;
}

const HandlerTable& Handlers() {
    static const HandlerTable table = [] {
        HandlerTable handlers;
        RegisterDocumentHandlers(handlers);
        RegisterSolidsHandlers(handlers);
        RegisterSketchHandlers(handlers);
        RegisterConstraintsHandlers(handlers);
        RegisterAssemblyHandlers(handlers);
        RegisterFeaturesHandlers(handlers);
        return handlers;
    }();
    return table;
}

} // namespace

kqmodel::KQKernelModel& Model() {
    auto& model = ModelSlot();
    if (!model) {
        model = std::make_unique<kqmodel::KQKernelModel>();
        model->SetShapeKernel(ShapesSlot());
    }
    return *model;
}

int32_t HeaderField(const KQData& message, size_t offset) {
    int32_t value = 0;
    kqwire::ReadHeaderField(message.Data(), message.Size(), static_cast<uint32_t>(offset), value);
    return value;
}

std::vector<double> Doubles(const void* block, int64_t count) {
    std::vector<double> values;
    if (block != nullptr && count > 0) {
        values.resize(static_cast<size_t>(count));
        std::memcpy(values.data(), block, values.size() * sizeof(double));
    }
    return values;
}

namespace {

// The reason file this process wrote since it last removed one (empty: none).
std::filesystem::path& WrittenRefusalFile() {
    static std::filesystem::path written;
    return written;
}

void WriteRefusal(const std::string& reason) {
    const std::string& directory = Model().Directory();
    if (directory.empty()) {
        return;
    }
    const std::filesystem::path file = std::filesystem::path(directory) / kRefusalReasonFile;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << reason << '\n';
    out.close();
    WrittenRefusalFile() = file;
}

} // namespace

} // namespace glue

void ForgetRefusal() {
    kqmodel::ForgetRefusalReason();
    std::filesystem::path& written = glue::WrittenRefusalFile();
    if (!written.empty()) {
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
        written.clear();
    }
}

void SetModelDirectory(const std::string& directory) {
    glue::ModelSlot() = std::make_unique<kqmodel::KQKernelModel>(directory);
    // A reason an earlier client of the folder left behind is no answer of this one.
    if (!directory.empty()) {
        glue::WrittenRefusalFile() = std::filesystem::path(directory) / kRefusalReasonFile;
    }
    ForgetRefusal();
    glue::ModelSlot()->SetShapeKernel(glue::ShapesSlot());
}

void SetShapeKernel(std::shared_ptr<kqmodel::ShapeKernel> shapes) {
    glue::ShapesSlot() = std::move(shapes);
    if (glue::ModelSlot()) {
        glue::ModelSlot()->SetShapeKernel(glue::ShapesSlot());
    }
}

bool AnswerModelRequest(const KQData& request, KQHWND self, KQData*& answer) {
    const auto& handlers = glue::Handlers();
    const auto handler = handlers.find(glue::HeaderField(request, 0));
    if (handler == handlers.end()) {
        return false;
    }
    ForgetRefusal();
    answer = handler->second(request, self);
    if (!kqmodel::LastRefusalReason().empty()) {
        glue::WriteRefusal(kqmodel::LastRefusalReason());
    }
    return true;
}

} // namespace kqclient
