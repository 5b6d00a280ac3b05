// Previewing a file a task produced: archives and video formats the page cannot play are not
// fetched; everything else is read through the service's artifact reader (a presentation through
// its own route), whose answer for an MP4 names the media route its bytes come from (read
// natively inside the desktop).
import { mediaRead } from '../../api/client';
import { readArtifactContent } from '../../api/sessionTools';
import { isNativeArtifactPath } from '../../native/artifacts';
import { EXPORT_LIMIT } from '../../native/videoExport';
import { extension } from './attachments';

const ARCHIVES = ['zip', 'rar', '7z', 'tar', 'gz', 'tgz', 'bz2', 'xz'];
const UNPLAYABLE_VIDEOS = ['mkv', 'avi', 'mpeg', 'mpg', 'mov', 'wmv', 'flv', 'webm', 'm4v'];

export type Preview =
  | { kind: 'archive' }
  | { kind: 'video'; url: string | null }
  | { kind: 'text'; text: string }
  | { kind: 'none' };

// What a name says before anything is fetched: null means ask the service.
export function previewWithoutFetch(name: string): Preview | null {
  const ext = extension(name);
  if (ARCHIVES.includes(ext)) return { kind: 'archive' };
  if (UNPLAYABLE_VIDEOS.includes(ext)) return { kind: 'video', url: null };
  return null;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return !!value && typeof value === 'object' && !Array.isArray(value);
}

// A video is played only from the media route of a job's output; any other address is ignored.
export function readPreview(body: unknown): Preview {
  if (!isRecord(body)) return { kind: 'none' };
  if (body.type === 'video') {
    const url = typeof body.url === 'string' && isNativeArtifactPath(body.url, false) ? body.url : null;
    return { kind: 'video', url };
  }
  if (typeof body.content === 'string') return { kind: 'text', text: body.content };
  return { kind: 'none' };
}

export async function readArtifactPreview(session: string, path: string, signal?: AbortSignal): Promise<Preview> {
  const known = previewWithoutFetch(path);
  if (known) return known;
  const content = await readArtifactContent(session, path, { signal });
  // A presentation's own bytes are not something the panel can draw.
  return content.kind === 'record' ? readPreview(content.record) : { kind: 'none' };
}

export async function readArtifactVideo(url: string, signal?: AbortSignal): Promise<Blob> {
  return mediaRead(url, { signal, video: true, cap: EXPORT_LIMIT });
}
