"""The channel's view and the files its client saved."""
import os

from fastapi import APIRouter, Depends, Request
from fastapi.responses import FileResponse

from ..errors import HttpError
from ..modeling import FILE_NAME
from . import member, services

router = APIRouter()


@router.get("/api/channels/{channel}/view")
async def view(channel: int, request: Request, session=Depends(member)):
    s = services(request)
    path = os.path.join(s.kernel.channel_dir(channel), s.config.view_file)
    if not os.path.isfile(path):
        raise HttpError(404, "the kernel client has written no view of this channel")
    return FileResponse(path, media_type="model/gltf-binary",
                        headers={"Cache-Control": "no-store"})


@router.get("/api/channels/{channel}/files/{name}")
async def download(channel: int, name: str, request: Request, session=Depends(member)):
    if not FILE_NAME.fullmatch(name):
        raise HttpError(400, "no such file name", "name")
    path = os.path.join(services(request).kernel.channel_dir(channel), name)
    if not os.path.isfile(path) or os.path.islink(path):
        raise HttpError(404, "no file %r on this channel" % name, "name")
    return FileResponse(path, filename=name, media_type="application/octet-stream")
