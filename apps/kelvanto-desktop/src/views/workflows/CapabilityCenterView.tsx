// The Capability Center: skills, workflows and connectors, on the tab the route names.
import { useFrame } from '../../frame/FrameContext';
import type { CapabilityTab } from '../../frame/routes';
import type { ViewProps } from '../../frame/viewTable';
import { PlaceholderView } from '../../ui/PlaceholderView';

const TABS: Array<{ key: CapabilityTab; label: string }> = [
  { key: 'skill', label: 'Skills' },
  { key: 'workflow', label: 'Workflows' },
  { key: 'connector', label: 'Connectors' },
];

export function CapabilityCenterView({ route }: ViewProps) {
  const { navigate } = useFrame();
  return (
    <PlaceholderView
      icon="LayoutGrid"
      title="Capability Center"
      description="Skills, workflows and connectors that your assistant can use. Browse what is assigned to your account and connect company systems."
      tabs={TABS}
      tab={route.tab ?? 'skill'}
      onTab={(tab) => navigate({ view: 'workflows', tab })}
      panelTitle="Your capabilities will appear here"
      panelText="Refresh company access to load the skills, workflows and connectors assigned to you."
    />
  );
}
