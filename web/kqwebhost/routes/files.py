"""The channel's view and the files its client saved, answered only by the host that
serves the channel (503 "moving" from any other)."""
import os

from fastapi import APIRouter, Depends, Request
from fastapi.responses import FileResponse, Response

from ..errors import HttpError
from ..modeling import FILE_NAME
from . import member, services

router = APIRouter()


@router.get("/api/channels/{channel}/view")
async def view(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    await s.modeling.admit(channel)
    path = os.path.join(s.kernel.channel_dir(channel), s.config.view_file)
    if not os.path.isfile(path):
        raise HttpError(404, "the kernel client has written no view of this channel")
    return FileResponse(path, media_type="model/gltf-binary",
                        headers={"Cache-Control": "no-store"})


@router.get("/api/channels/{channel}/files/{name}")
async def download(channel: int, name: str, request: Request, session=Depends(member)):
    if not FILE_NAME.fullmatch(name):
        raise HttpError(400, "no such file name", "name")
    s = services(request)
    await s.modeling.admit(channel)
    # The folder's copy when it is the newest version, else the store's.
    found = await s.modeling.run(s.modeling.files.download, channel, name)
    if found is None:
        raise HttpError(404, "no file %r on this channel" % name, "name")
    kind, what = found
    disposition = {"Content-Disposition": 'attachment; filename="%s"' % name}
    if kind == "path":
        return FileResponse(what, filename=name, media_type="application/octet-stream")
    return Response(what, media_type="application/octet-stream", headers=disposition)
