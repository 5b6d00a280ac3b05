// An answer that says it failed ({ok: false, error}) with a 200 is a failure of the read or the
// change, with the service's own words: a change is never taken for done, and a read never for
// "none", "off" or "not connected".
import { afterEach, describe, expect, it, vi } from 'vitest';
import { automationRequest } from '../api/automations';
import { postLocale } from '../api/endpoints';
import { getLegalEntry, removeDingTalkAccount } from '../api/services';
import { applyTaskChange, cancelTaskNode, followUpTaskNode } from '../api/sessionTools';
import { leaseConfigured } from './bresko-contract/contractApi';
import { changeSubscription, resolveItem, setDmRoute, setRoute } from './inbox/inboxApi';
import { deleteDramaAsset, prepareSubjectAsset } from './media/dramaSubjects';
import { deleteMediaSource, queueUpscale } from './media/mediaApi';
import { getConnectedNames } from './scheduled/automationApi';
import { getMounted } from './session/knowledgeMount';
import { getModelPrices } from './session/modelPrices';
import { recordingAction } from './session/recordings';
import { getUnattended, setUnattended, trustWorkspace } from './session/sessionApi';
import { configureLease, connectDingTalk, getDingTalk, removeLease, setComputerEnabled, signOutDingTalk } from './workflows/capabilityApi';

const WORDS = 'Store is locked by another writer.';

afterEach(() => vi.unstubAllGlobals());

describe('a refused answer is a failure with its own words', () => {
  it.each<[string, () => Promise<unknown>]>([
    // changes that answered nothing the caller looked at
    ['connecting DingTalk', () => connectDingTalk('s1', false)],
    ['signing out of DingTalk', () => signOutDingTalk('s1', 'a1')],
    ['removing a DingTalk account', () => removeDingTalkAccount('s1', 'a1')],
    ['configuring the lease connector', () => configureLease({ address: 'https://lease.example.test', account: 'ann', password: 'pw', browser: 'default' })],
    ['removing the lease connector', () => removeLease()],
    ['switching computer use on', () => setComputerEnabled(true)],
    ['telling the service the language', () => postLocale('zh-CN')],
    ['resolving an Inbox item', () => resolveItem('i1', 'approve')],
    ['routing the Inbox', () => setRoute({ channel: 'slack', target: 's1' })],
    ['routing direct messages', () => setDmRoute('s1')],
    ['subscribing a task to a channel', () => changeSubscription(true, { sessionId: 's1', channel: 'slack' })],
    ['retrying a recording', () => recordingAction('r1', 'retry')],
    ['trusting a workspace', () => trustWorkspace('/srv/desk')],
    ['sending approvals to the Inbox', () => setUnattended('s1', true)],
    ['deleting a media source', () => deleteMediaSource('m1')],
    ['queueing an upscale', () => queueUpscale('j1')],
    ['deleting a drama asset', () => deleteDramaAsset('a1')],
    ['preparing a subject image', () => prepareSubjectAsset('a1')],
    ['cancelling a subtask', () => cancelTaskNode('s1', 'n1')],
    ['following up a subtask', () => followUpTaskNode('s1', 'n1', 'more')],
    ['applying a subtask change', () => applyTaskChange('s1', 'n1')],
    ['an automation request', () => automationRequest('/v1/automations/a1/pause', { body: {} })],
    // reads whose refusal passed for "none", "off" or "not connected"
    ['whether the lease connector is configured', () => leaseConfigured()],
    ['whether approvals go to the Inbox', () => getUnattended('s1')],
    ['the DingTalk connection', () => getDingTalk('s1')],
    ['the legal module entry', () => getLegalEntry()],
    ['the connected connectors of automations', () => getConnectedNames()],
    ['the knowledge bases on a task', () => getMounted('s1')],
    ['the model prices', () => getModelPrices()],
  ])('%s', async (_name, call) => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify({ ok: false, error: WORDS }), { status: 200, headers: { 'Content-Type': 'application/json' } })));
    await expect(call()).rejects.toMatchObject({ name: 'ProductRequestError', message: WORDS });
  });
});
