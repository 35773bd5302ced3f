# An independent reader of the project files for the tests: a .dawproject
# through Python's zipfile and ElementTree, an .RPP through the reference
# parser (its folder on PYTHONPATH). Prints what the tests check as JSON.
import json
import sys
import zipfile
import xml.etree.ElementTree as ET


def dawproject(file):
    with zipfile.ZipFile(file) as z:
        bad = z.testzip()
        entries = [{'name': i.filename, 'flags': i.flag_bits, 'method': i.compress_type} for i in z.infolist()]
        project = ET.fromstring(z.read('project.xml'))
        metadata = ET.fromstring(z.read('metadata.xml'))
    ids = [e.get('id') for e in project.iter() if e.get('id') is not None]
    refs = [e.get(a) for e in project.iter() for a in ('track', 'destination') if e.get(a) is not None]
    times = [e.get(a) for e in project.iter() for a in ('time', 'duration', 'playStart') if e.get(a) is not None]
    tracks = []
    for t in project.find('Structure').findall('Track'):
        ch = t.find('Channel')
        tracks.append({'id': t.get('id'), 'name': t.get('name'), 'role': ch.get('role'), 'destination': ch.get('destination'), 'audioChannels': ch.get('audioChannels')})
    arrangement = project.find('Arrangement')
    root_lanes = arrangement.find('Lanes')
    lanes = []
    for lane in root_lanes.findall('Lanes'):
        clips = []
        for clip in lane.find('Clips').findall('Clip'):
            audio = clip.find('Audio')
            f = audio.find('File')
            clips.append({'name': clip.get('name'), 'time': clip.get('time'), 'duration': clip.get('duration'), 'timeUnit': clip.get('timeUnit'),
                          'audio': {'duration': audio.get('duration'), 'sampleRate': audio.get('sampleRate'), 'channels': audio.get('channels'), 'path': f.get('path'), 'external': f.get('external')}})
        lanes.append({'track': lane.get('track'), 'timeUnit': lane.get('timeUnit'), 'clips': clips})
    markers = arrangement.find('Markers')
    tempo = project.find('Transport/Tempo')
    return {
        'bad': bad, 'entries': entries, 'ids': ids, 'refs': refs, 'times': times, 'tracks': tracks,
        'arrangementOrder': [c.tag for c in arrangement],
        'rootTimeUnit': root_lanes.get('timeUnit'), 'lanes': lanes,
        'markers': None if markers is None else {'timeUnit': markers.get('timeUnit'), 'list': [{'name': m.get('name'), 'time': m.get('time')} for m in markers.findall('Marker')]},
        'tempo': {'unit': tempo.get('unit'), 'value': tempo.get('value')},
        'title': metadata.findtext('Title'),
    }


def reaper(file):
    import rpp
    with open(file, encoding='utf-8') as f:
        root = rpp.loads(f.read())

    def lines(element, key):
        return [c for c in element.children if isinstance(c, list) and c[0] == key]

    def chunks(element, tag):
        return [c for c in element.children if not isinstance(c, list) and c.tag == tag]

    tracks = []
    for t in chunks(root, 'TRACK'):
        items = []
        for item in chunks(t, 'ITEM'):
            source = chunks(item, 'SOURCE')[0]
            items.append({'position': lines(item, 'POSITION')[0][1], 'length': lines(item, 'LENGTH')[0][1], 'name': lines(item, 'NAME')[0][1],
                          'sourceType': source.attrib[0], 'file': lines(source, 'FILE')[0][1]})
        tracks.append({'name': lines(t, 'NAME')[0][1], 'items': items})
    return {
        'tag': root.tag, 'attrib': root.attrib,
        'sampleRate': lines(root, 'SAMPLERATE')[0][1:],
        'tempo': lines(root, 'TEMPO')[0][1:],
        'markers': [{'n': m[1], 'time': m[2], 'name': m[3]} for m in lines(root, 'MARKER')],
        'tracks': tracks,
    }


print(json.dumps({'dawproject': dawproject, 'reaper': reaper}[sys.argv[1]](sys.argv[2])))
