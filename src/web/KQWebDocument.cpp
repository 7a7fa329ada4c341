// Documents and components: undo and redo, files, new documents, components, the length
// unit, deleting entities, the 3D view data and the components' data.
#include "KQWebKernelServer/KQDataProcessorDocument.h"
#include "KQWebKernelServer/KQWebKernelServer.h"
#include "platform/zPCommonBase.h"
#include "web/KQWebExport.h"

#include <cstring>
#include <string>

namespace {

// Both conditions protect CopyDocumentName. Its byte copy needs units of equal size on both sides,
// and CopyWideText clears a fixed 128 units, so a smaller KQWEB_DOCUMENT_NAME_UNITS would make it
// write past the local array. With units of 2 bytes, 2 × 128 gives the 256.
static_assert(sizeof(KQWebWideChar) == sizeof(KQWChar) &&
                  sizeof(KQWebWideChar) * KQWEB_DOCUMENT_NAME_UNITS == 256,
              "the document name buffer holds 128 units of 16 bits");

// The caller's buffer may be of another 16-bit type (wchar_t on Windows), so the name is
// made in a buffer of the library's own type and copied over as bytes: all 256 of them.
void CopyDocumentName(KQWebWideChar* documentName, const KQWChar* name) {
    // Left uninitialised because CopyWideText clears all of it before copying, even when the name
    // is null.
    KQWChar units[KQWEB_DOCUMENT_NAME_UNITS];
    kqweb::CopyWideText(units, name);
    // The size is that of the whole array, not of the name, so documentName must have room for 256
    // bytes however short the name is.
    std::memcpy(documentName, units, sizeof units);
}

} // namespace

extern "C" {

// FillIntText puts firstInt into the request's value field and firstText into its text field. The
// output is optional, but when given it needs room for two numbers.
KQ_EXPORT bool KQ_CALL KQWeb_UndoRedo(int32_t userId, int32_t channel, int32_t firstInt,
                                      int32_t* twoValues, const char* firstText) {
    return kqweb::Call<KQDataProcessor::UndoRedo_params, KQDataProcessor::UndoRedo_results>(
        __func__, userId, channel, true, kqweb::FillIntText(firstInt, firstText),
        [&](const auto& result, const kqweb::CallContext&) {
            // Both numbers are written even when the flag is false. A call that fails before this
            // step leaves the caller's array untouched.
            if (twoValues != nullptr) {
                twoValues[0] = result.firstValue;
                twoValues[1] = result.secondValue;
            }
            return result.flag;
        });
}

// The result is a 32-bit number, taken with TakeCount. The frame's failure value is 0 as well, so
// a 0 alone does not show whether an answer arrived.
KQ_EXPORT int32_t KQ_CALL KQWeb_OpenFile(int32_t userId, int32_t channel, const char* firstText,
                                         const char* secondText, const char* thirdText) {
    return kqweb::Call<KQDataProcessor::OpenFile_params, KQDataProcessor::OpenFile_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.firstText = firstText;
            request.secondText = secondText;
            request.thirdText = thirdText;
        },
        kqweb::TakeCount);
}

KQ_EXPORT bool KQ_CALL KQWeb_SaveFile(int32_t userId, int32_t channel, const char* firstText) {
    return kqweb::Call<KQDataProcessor::SaveFile_params, KQDataProcessor::SaveFile_results>(
        __func__, userId, channel, true, kqweb::FillText(firstText), kqweb::TakeFlag);
}

// The two fields set here are the ones that kqweb::FillIntText writes.
KQ_EXPORT bool KQ_CALL KQWeb_SaveFileWithModel(int32_t userId, int32_t channel,
                                               const char* firstText, int32_t firstInt) {
    return kqweb::Call<KQDataProcessor::SaveFileWithModel_params,
                       KQDataProcessor::SaveFileWithModel_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.text = firstText;
            request.value = firstInt;
        },
        kqweb::TakeFlag);
}

// The name buffer must be given, unlike the outputs of the other exports here, because
// CopyDocumentName writes to it without a null test. A null is therefore refused before anything
// is sent.
KQ_EXPORT int64_t KQ_CALL KQWeb_MakeNewDocument(int32_t userId, int32_t channel, int32_t firstInt,
                                                KQWebWideChar* documentName,
                                                const char* firstText) {
    return kqweb::Call<KQDataProcessor::MakeNewDocument_params,
                       KQDataProcessor::MakeNewDocument_results>(
        __func__, userId, channel, documentName != nullptr, kqweb::FillIntText(firstInt, firstText),
        [&](const auto& result, const kqweb::CallContext&) {
            // Copied inside the result step because the result's text is valid no longer than the
            // answer that holds it. A null name leaves the caller with 256 zero bytes.
            CopyDocumentName(documentName, result.documentName);
            // A u16string must not be constructed from a null pointer. The string takes the whole
            // name, whereas the caller's buffer is cut at 127 units.
            if (result.documentName != nullptr) {
                const std::u16string name(result.documentName);
                KQLogLine("\t\toutDocName-%s", zPStringConverter::WString2String(name).c_str());
            }
            return result.value;
        });
}

// The matrix is required, since CopyIn reads as many doubles from it as the request's matrix field
// holds. The texts are not checked by the frame.
KQ_EXPORT int64_t KQ_CALL KQWeb_InsertComponent(int32_t userId, int32_t channel,
                                                const char* firstText, const char* secondText,
                                                const double* matrix, const char* lastText) {
    return kqweb::Call<KQDataProcessor::InsertComponent_params,
                       KQDataProcessor::InsertComponent_results>(
        __func__, userId, channel, matrix != nullptr,
        [&](auto& request) {
            request.firstText = firstText;
            request.secondText = secondText;
            kqweb::CopyIn(request.matrix, matrix);
            request.lastText = lastText;
        },
        kqweb::TakeValue);
}

// A third text takes the place of the matrix in KQWeb_InsertComponent, which leaves no array to
// check.
KQ_EXPORT int64_t KQ_CALL KQWeb_InsertComponent2(int32_t userId, int32_t channel,
                                                 const char* firstText, const char* secondText,
                                                 const char* thirdText, const char* lastText) {
    return kqweb::Call<KQDataProcessor::InsertComponent2_params,
                       KQDataProcessor::InsertComponent2_results>(
        __func__, userId, channel, true,
        [&](auto& request) {
            request.firstText = firstText;
            request.secondText = secondText;
            request.thirdText = thirdText;
            request.lastText = lastText;
        },
        kqweb::TakeValue);
}

// The two array arguments follow different rules: texts may be null when count is 0, but matrix
// may not, because its copy does not depend on count.
KQ_EXPORT bool KQ_CALL KQWeb_TransformComponent(int32_t userId, int32_t channel, int32_t count,
                                                const char** texts, const double* matrix,
                                                bool flag) {
    return kqweb::Call<KQDataProcessor::TransformComponent_params,
                       KQDataProcessor::TransformComponent_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts) && matrix != nullptr,
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            kqweb::CopyIn(request.matrix, matrix);
            request.flag = flag;
        },
        kqweb::TakeFlag);
}

// A text replaces the matrix here, so the counted list is the one argument that can cause a
// refusal.
KQ_EXPORT bool KQ_CALL KQWeb_TransformComponent2(int32_t userId, int32_t channel, int32_t count,
                                                 const char** texts, const char* firstText,
                                                 bool flag) {
    return kqweb::Call<KQDataProcessor::TransformComponent2_params,
                       KQDataProcessor::TransformComponent2_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        [&](auto& request) {
            request.count = count;
            request.texts = texts;
            request.text = firstText;
            request.flag = flag;
        },
        kqweb::TakeFlag);
}

// FillListText captures the count and the pointers, not the texts behind them, so the caller's
// list must stay valid until the call returns.
KQ_EXPORT bool KQ_CALL KQWeb_DeleteComponent(int32_t userId, int32_t channel, int32_t count,
                                             const char** texts, const char* firstText) {
    return kqweb::Call<KQDataProcessor::DeleteComponent_params,
                       KQDataProcessor::DeleteComponent_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        kqweb::FillListText(count, texts, firstText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_SetDocumentLengthUnit(int32_t userId, int32_t channel,
                                                   const char* firstText) {
    return kqweb::Call<KQDataProcessor::SetDocumentLengthUnit_params,
                       KQDataProcessor::SetDocumentLengthUnit_results>(
        __func__, userId, channel, true, kqweb::FillText(firstText), kqweb::TakeFlag);
}

// The request layout is that of KQWeb_DeleteComponent. What sets the two operations apart is the
// params type, whose constructor writes the operation code.
KQ_EXPORT bool KQ_CALL KQWeb_DeleteEntites(int32_t userId, int32_t channel, int32_t count,
                                           const char** texts, const char* firstText) {
    return kqweb::Call<KQDataProcessor::DeleteEntites_params,
                       KQDataProcessor::DeleteEntites_results>(
        __func__, userId, channel, kqweb::CountGiven(count, texts),
        kqweb::FillListText(count, texts, firstText), kqweb::TakeFlag);
}

KQ_EXPORT bool KQ_CALL KQWeb_Update3DViewData(int32_t userId, int32_t channel,
                                              const char* firstText) {
    return kqweb::Call<KQDataProcessor::Update3DViewData_params,
                       KQDataProcessor::Update3DViewData_results>(
        __func__, userId, channel, true, kqweb::FillText(firstText), kqweb::TakeFlag);
}

// The operation has no fields of its own, so the fill is empty and the request carries just its
// header. A null size is accepted, and the number still reaches the log.
KQ_EXPORT bool KQ_CALL KQWeb_GetComponentsDataSize(int32_t userId, int32_t channel, int32_t* size) {
    return kqweb::Call<KQDataProcessor::GetComponentsDataSize_params,
                       KQDataProcessor::GetComponentsDataSize_results>(
        __func__, userId, channel, true, [](auto&) {},
        [&](const auto& result, const kqweb::CallContext&) {
            // SetOutput deduces one type from both arguments, so result.size must be an int32_t
            // for this to compile.
            kqweb::SetOutput(size, result.size);
            // The cast matches the argument to PRId64, which expects 64 bits in a variable
            // argument list.
            KQLogLine("\t\tComponentsDataSize-%" PRId64, static_cast<int64_t>(result.size));
            return result.flag;
        });
}

// The count is in elements of 8 bytes, not in bytes: a count of 10 needs a buffer of 80 bytes. If
// 6 elements arrive, 48 bytes of data are followed by 32 zero bytes; if 12 arrive, the last 2 are
// dropped.
KQ_EXPORT bool KQ_CALL KQWeb_GetComponentsData(int32_t userId, int32_t channel, int32_t count,
                                               void* buffer) {
    // The count is tested alone, without CountGiven, because the buffer is an optional output and
    // CountGiven would refuse a null one.
    return kqweb::Call<KQDataProcessor::GetComponentsData_params,
                       KQDataProcessor::GetComponentsData_results>(
        __func__, userId, channel, count >= 0, [&](auto& request) { request.value = count; },
        kqweb::TakeElements(buffer, count));
}

} // extern "C"
