import { afterEach, describe, expect, it, vi } from 'vitest';
import { setIdentity } from '../../api/client';
import { RecordingUploadError, sendRecording } from './recordings';

afterEach(() => {
  vi.unstubAllGlobals();
  setIdentity('');
});

const message = { requestId: 'req-1', sessionId: 's1', workspace: '', agent: 'cowork', conversationMode: 'task' as const, text: 'Summarise' };
const files = ['first.m4a', 'second.m4a'].map((name) => new File([new Uint8Array(16)], name, { type: 'audio/mp4' }));

// A service that takes the message and its files; `onRequest` runs as each request arrives.
function service(onRequest: (path: string) => void) {
  const paths: string[] = [];
  const task = { id: 'rec-1', sessionId: 's1', status: 'uploading', text: 'Summarise', entries: files.map((f) => ({ name: f.name, source: null })) };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      const path = new URL(url, 'http://service.invalid').pathname;
      paths.push(path);
      onRequest(path);
      if (path === '/v1/media/sources') {
        const query = new URL(url, 'http://service.invalid').searchParams;
        return Response.json({ source: { id: `src-${paths.length}`, name: query.get('name'), mimeType: query.get('type'), bytes: 16 } });
      }
      return Response.json({ task });
    }),
  );
  return paths;
}

describe('sending a recording', () => {
  it('sends every file as the account that sent the message', async () => {
    setIdentity('user-a');
    const paths = service(() => undefined);
    await sendRecording(message, files);
    expect(paths).toEqual(['/v1/recording-messages', '/v1/media/sources', '/v1/recording-messages/rec-1/source', '/v1/media/sources', '/v1/recording-messages/rec-1/source']);
  });

  it.each([
    ['while the first file goes up', '/v1/media/sources', ['/v1/recording-messages', '/v1/media/sources']],
    ['while the first file is attached', '/v1/recording-messages/rec-1/source', ['/v1/recording-messages', '/v1/media/sources', '/v1/recording-messages/rec-1/source']],
  ])('sends nothing more once another account signed in %s', async (_when, switchAt, sent) => {
    setIdentity('user-a');
    let switched = false;
    const paths = service((path) => {
      if (path === switchAt && !switched) {
        switched = true;
        setIdentity('user-b');
      }
    });
    const error = await sendRecording(message, files).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(RecordingUploadError);
    expect(paths).toEqual(sent);
  });
});
