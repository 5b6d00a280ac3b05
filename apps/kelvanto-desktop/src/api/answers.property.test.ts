// Properties of the page's readers of service and shell answers, over generated answers: each
// either returns its typed value or refuses with its own error, never a fault of its own
// (a TypeError from reading a field of null, a RangeError from runaway recursion), and the
// readers that normalise give the same result when their result is read again.
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { parseAutomations } from './automations';
import { parseAccountStatus, parseSessions } from './endpoints';
import { readAnswer, type BrowserAction } from '../native/marketingBrowser';
import { parseHistory, parsePlan } from '../native/organizer';
import { parseStreamFrame } from '../stream/sessionStream';
import { parseEvents } from '../views/audit/activity';
import { parseConnectors } from '../views/integrations/connectorsApi';
import { parseItems, parseRouting } from '../views/inbox/inboxApi';
import { readDocument } from '../views/knowledge/knowledgeRules';
import { parseAnalytics, parseOperations as parseMarketingOperations } from '../views/marketing/marketingApi';
import { readUser } from '../views/marketing/store';
import * as media from '../views/media/validate';
import { parsePersona } from '../views/persona/personaApi';
import { readSettings } from '../views/projects/projectApi';
import { parseDetail, parseRunStart } from '../views/scheduled/automationApi';
import { readStatus } from '../views/session/dictation';
import { parseSkills, parseStatus } from '../views/workflows/capabilityApi';

// The field names the readers look for, so generated answers reach past their first check.
const FIELDS = [
  'id', 'ok', 'name', 'status', 'error', 'kind', 'path', 'session_id', 'title', 'bytes', 'revision', 'mimeType', 'tasks',
  'sync', 'sha256', 'segmentId', 'artifacts', 'workspace', 'url', 'source', 'nextCursor', 'items', 'history', 'days',
  'state', 'platform', 'model', 'member_policy', 'last_day', 'duration', 'detail', 'content', 'captures', 'capture',
  'captured_at', 'brand', 'body', 'agent', 'account', 'workspaces', 'type', 'timezone', 'text', 'skills', 'size', 'role',
  'requestId', 'products', 'policy_error', 'modified_at', 'local_user_id', 'label', 'description', 'cron', 'connectors',
  'connected', 'configured', 'category', 'brand_policy', 'version', 'updatedAt', 'provider', 'sessions', 'schemaVersion',
  'records', 'reason', 'ready', 'projects', 'platforms', 'metrics', 'operations', 'operation', 'fields', 'execution',
  'entitlement', 'createdAt', 'code', 'attention', 'assetId', 'zh-CN', 'en-US', 'width', 'height', 'updated_at',
  'task_id', 'tool', 'token', 'timestamp', 'sourceId', 'signed_in', 'scope', 'schema_version', 'run_id', 'request_id',
  'rejected', 'intents', 'recording', 'model_verified', 'test_passed', 'jobs', 'limit', 'active', 'remaining', 'enabled',
  'entries', 'group', 'logged_in', 'mode', 'channel', 'args', 'archived', 'pinned', 'liveness', 'servers', 'mcpServers',
  'paths', 'moved_count', 'skipped_count', 'ready_count', 'conflict_count', 'acknowledgedRevision', 'presenters', 'voices',
];

const scalar = fc.oneof(
  fc.constantFrom(null, undefined, true, false, 0, 1, -1, 7, 30, 0.5, NaN, Infinity, -Infinity, '', 'x', 'ok', 'running', 'ready', 'login'),
  fc.string({ maxLength: 12 }),
  fc.integer(),
  fc.double(),
);

const { answer, record } = fc.letrec<{ answer: unknown; list: unknown[]; record: Record<string, unknown> }>((tie) => ({
  answer: fc.oneof({ depthSize: 'small', maxDepth: 6 }, scalar, tie('list'), tie('record')),
  list: fc.array(tie('answer'), { maxLength: 4 }),
  record: fc.dictionary(fc.constantFrom(...FIELDS), tie('answer'), { maxKeys: 8 }),
}));

const anyValue = fc.oneof(answer, fc.anything({ maxDepth: 4, withNullPrototype: true }));

const ACTIONS: BrowserAction[] = ['open', 'layout', 'close', 'reload', 'capture', 'disconnect', 'sync', 'sync_periods', 'sign_out'];

// Each reader with what it is given besides the answer.
const readers: Array<[string, (body: unknown) => unknown]> = [
  ['parseAccountStatus', parseAccountStatus],
  ['parseSessions', parseSessions],
  ['parseAutomations', parseAutomations],
  ['readAnswer', (b) => ACTIONS.map((action) => readAnswer(action, b))],
  ['parsePlan', parsePlan],
  ['parseHistory', parseHistory],
  ['parseEvents', parseEvents],
  ['parseConnectors', parseConnectors],
  ['parseItems', parseItems],
  ['parseRouting', parseRouting],
  ['readDocument', readDocument],
  ['marketing parseOperations', parseMarketingOperations],
  ['parseAnalytics', parseAnalytics],
  ['readUser', readUser],
  ['parsePersona', (b) => parsePersona('p1', b)],
  ['readSettings', readSettings],
  ['parseDetail', parseDetail],
  ['parseRunStart', parseRunStart],
  ['readStatus', readStatus],
  ['parseSkills', parseSkills],
  ['parseStatus', (b) => parseStatus('s1', b)],
  ['media parseOperations', media.parseOperations],
  ['parseJobs', media.parseJobs],
  ['parseCreatedJob', (b) => media.parseCreatedJob(b, 'r1')],
  ['parseMediaFrame', media.parseMediaFrame],
  ['parseSourceEcho', (b) => media.parseSourceEcho(b, { name: 'a.mp3', type: 'audio/mpeg', size: 7 })],
  ['parseSourceDuration', (b) => media.parseSourceDuration(b, 'src1')],
  ['parseTalkingConfig', media.parseTalkingConfig],
  ['parseTalkingProjectPage', media.parseTalkingProjectPage],
  ['parseCreatedTalkingProject', (b) => media.parseCreatedTalkingProject(b, { id: 'id', title: 't' })],
  ['parseDeleteAnswer', (b) => media.parseDeleteAnswer(b, 'id', 1)],
  ['parseUploadAnswer', (b) => media.parseUploadAnswer(b, { sha256: 'a'.repeat(64), size: 7 })],
  ['parseClipBatch', (b) => media.parseClipBatch(b, [])],
  ['parseDramaJobPage', media.parseDramaJobPage],
  ['parseCapacity', media.parseCapacity],
  ['parsePlayback', (b) => media.parsePlayback(b, 'id')],
  ['parseCanvasStatus', media.parseCanvasStatus],
  ['parseCanvasProjects', media.parseCanvasProjects],
  ['parseCanvasSave', (b) => media.parseCanvasSave(b, { requestId: 'r1', revision: 1 })],
  ['parseCanvasUpload', (b) => media.parseCanvasUpload(b, { size: 7, type: 'image/png' })],
];

// A refusal is the reader's own error; the engine's errors are faults of the reader.
function refusal(error: unknown): boolean {
  return error instanceof Error && !(error instanceof TypeError || error instanceof RangeError || error instanceof ReferenceError);
}

describe('answer readers', () => {
  it.each(readers)('%s returns or refuses, whatever the answer', (_name, read) => {
    fc.assert(
      fc.property(anyValue, (body) => {
        try {
          read(body);
        } catch (error) {
          expect(refusal(error), String(error)).toBe(true);
        }
      }),
      { numRuns: 300 },
    );
  });

  it('parseStreamFrame reads every JSON value and refuses only text that is not JSON', () => {
    fc.assert(
      fc.property(fc.oneof(answer.map((a) => JSON.stringify(a) ?? 'null'), fc.string()), (text) => {
        let event;
        try {
          event = parseStreamFrame(text);
        } catch (error) {
          expect(error instanceof SyntaxError, String(error)).toBe(true);
          return;
        }
        expect(typeof event.type).toBe('string');
        expect(typeof event.data === 'object' && event.data !== null && !Array.isArray(event.data)).toBe(true);
      }),
      { examples: [['null'], ['[1]'], ['"text"']] },
    );
  });

  it('the account status and the session list read the same when their result is read again', () => {
    fc.assert(
      fc.property(record, (body) => {
        const status = parseAccountStatus(body);
        expect(parseAccountStatus(status)).toEqual(status);
      }),
      { numRuns: 300, examples: [[{ enterprise_base_url: 'https://a.example//' }]] },
    );
    fc.assert(
      fc.property(record, fc.array(answer, { maxLength: 5 }), (base, sessions) => {
        const list = parseSessions({ ...base, sessions });
        expect(parseSessions({ sessions: list })).toEqual(list);
      }),
      { numRuns: 300, examples: [[{}, [{ session_id: 's', title: '  a <marketing-context> b', agent: '' }]]] },
    );
  });
});
