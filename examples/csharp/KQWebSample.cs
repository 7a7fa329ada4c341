// A C# host of KQWebKernelServer: the P/Invoke declarations of a short session and the
// session itself (start the modeler, make a document, make a box, stop the modeler).
//
// Built and run from the repository root after `bash scripts/run.sh` (Mono on Linux):
//   mcs -out:build/KQWebSample.exe examples/csharp/KQWebSample.cs
//   LD_LIBRARY_PATH=build/release/bin mono build/KQWebSample.exe
// On Windows, KQWebKernelServer.dll and KQWebKernelClient.exe lie beside the program.
using System;
using System.Runtime.InteropServices;
using System.Text;

static class KQWeb
{
    // "libKQWebKernelServer.so" on Linux, "KQWebKernelServer.dll" on Windows.
    const string Library = "KQWebKernelServer";

    // The room of the document name buffer: 128 UTF-16 code units, 256 bytes.
    public const int DocumentNameUnits = 128;

    // Every bool crosses the boundary as one byte (UnmanagedType.I1): the marshaller's
    // default is the four-byte Win32 BOOL, which would read three bytes of garbage.
    // Narrow texts are LPStr (UTF-8 under Mono and .NET on Linux). CallingConvention.Winapi
    // is the library's KQ_CALL: __stdcall on Windows, the C convention elsewhere.
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    [return: MarshalAs(UnmanagedType.I1)]
    public static extern bool KQWeb_StartModeler(int userId, int channel, int third);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    [return: MarshalAs(UnmanagedType.I1)]
    public static extern bool KQWeb_StopModeler(int userId, int channel, int third);

    // The document name buffer is 128 16-bit units. A ushort[] is blittable: the marshaller
    // pins the array and passes it as it is, all 256 bytes of it. (A char[] with the default
    // character set would be marshalled as 128 one-byte characters, a 128-byte buffer of
    // which the library clears 256 bytes.)
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern long KQWeb_MakeNewDocument(
        int userId, int channel, int firstInt,
        [Out, MarshalAs(UnmanagedType.LPArray, SizeConst = DocumentNameUnits)] ushort[] documentName,
        [MarshalAs(UnmanagedType.LPStr)] string firstText);

    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    [return: MarshalAs(UnmanagedType.I1)]
    public static extern bool KQWeb_SetDocumentLengthUnit(
        int userId, int channel, [MarshalAs(UnmanagedType.LPStr)] string firstText);

    // A point is an array of three doubles (blittable, passed pinned).
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    public static extern long KQWeb_CreateSolidBox(int userId, int channel, double[] point,
                                                   double[] secondPoint, double[] thirdPoint,
                                                   double[] fourthPoint);

    // A text list is a count and an array of narrow texts.
    [DllImport(Library, CallingConvention = CallingConvention.Winapi)]
    [return: MarshalAs(UnmanagedType.I1)]
    public static extern bool KQWeb_BlendEdges(
        int userId, int channel, [MarshalAs(UnmanagedType.LPStr)] string firstText, int count,
        [MarshalAs(UnmanagedType.LPArray, ArraySubType = UnmanagedType.LPStr)] string[] texts,
        double value, [MarshalAs(UnmanagedType.LPStr)] string lastText);

    // The text of a document name buffer: the units up to the first zero.
    public static string DocumentName(ushort[] units)
    {
        int length = Array.IndexOf(units, (ushort)0);
        if (length < 0)
            length = units.Length;
        var bytes = new byte[length * 2];
        Buffer.BlockCopy(units, 0, bytes, 0, bytes.Length);
        return Encoding.Unicode.GetString(bytes);
    }
}

static class Program
{
    static int Main()
    {
        const int user = 5; // user 5 on the user's own channel (0)
        if (!KQWeb.KQWeb_StartModeler(user, 0, 0))
        {
            Console.Error.WriteLine("KQWeb_StartModeler failed");
            return 1;
        }
        var name = new ushort[KQWeb.DocumentNameUnits];
        long document = KQWeb.KQWeb_MakeNewDocument(user, 0, 0, name, "C# sample");
        Console.WriteLine("document {0} \"{1}\"", document, KQWeb.DocumentName(name));
        bool unit = KQWeb.KQWeb_SetDocumentLengthUnit(user, 0, "mm");
        long body = KQWeb.KQWeb_CreateSolidBox(user, 0, new double[] { 0, 0, 0 },
                                               new double[] { 10, 0, 0 },
                                               new double[] { 0, 20, 0 },
                                               new double[] { 0, 0, 30 });
        Console.WriteLine("body {0}", body);
        bool blended = KQWeb.KQWeb_BlendEdges(user, 0, body.ToString(), 2,
                                              new[] { "1", "2" }, 1.5, "Round");
        Console.WriteLine("length unit {0}, blend {1}", unit, blended);
        bool stopped = KQWeb.KQWeb_StopModeler(user, 0, 0);
        return document != 0 && unit && body != 0 && stopped ? 0 : 1;
    }
}
