// A short drama of two segments as the studio's tests serve it, and the studio's reads at rest
// around it (no talking productions, media jobs or tools; cloud drama on).
export const DRAMA = '0b6b8c1e-1111-4222-8333-444455556666';

export const dramaDoc = {
  id: DRAMA, revision: 1, title: 'Night shift', story: '', style: '', targetSeconds: 30, aspectRatio: '16:9', nativeAudio: true,
  segments: [{ id: 's1' }, { id: 's2' }], updatedAt: '',
};

export const dramaStudioAtRest = {
  'GET /v1/talking/config': { schemaVersion: 1, voices: [], modes: ['std'], maxAudioSeconds: 300, maxTtsCharacters: 2000 },
  'GET /v1/talking-productions': { schemaVersion: 1, projects: [] },
  'GET /v1/drama/documents': { schemaVersion: 1, documents: [dramaDoc] },
  'GET /v1/media/jobs': { jobs: [] },
  'GET /v1/media/operations': { operations: [] },
  'GET /v1/drama/status': { schemaVersion: 1, cloud: true },
  'GET /v1/drama/cloud/generation-capacity': { schemaVersion: 1, limit: 4, active: 0, remaining: 4 },
};
